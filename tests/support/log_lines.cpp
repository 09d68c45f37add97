// The service log read back in tests.
#include "tests/support/log_lines.h"

#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>

namespace testsupport {

std::vector<std::string> LogTexts(const std::filesystem::path& path) {
  static const std::regex kLine("\\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2} - (.*)\r");
  std::vector<std::string> texts;
  std::istringstream log(ReadFile(path));
  std::string line;
  while (std::getline(log, line)) {
    std::smatch match;
    if (std::regex_match(line, match, kLine)) {
      texts.push_back(match[1]);
    } else {
      ADD_FAILURE() << "not a log line: " << line;
      texts.push_back(line);
    }
  }
  return texts;
}

int Count(const std::string& text, const std::string& part) {
  int found = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++found;
  return found;
}

bool WaitForLog(const std::filesystem::path& path, const std::string& text, int count,
                std::chrono::milliseconds limit) {
  return WaitUntil([&] { return Count(std::filesystem::exists(path) ? ReadFile(path) : "", text) >= count; }, limit);
}

}  // namespace testsupport
