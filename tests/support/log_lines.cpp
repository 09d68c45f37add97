// The service log read back in tests.
#include "tests/support/log_lines.h"

#include "tests/support/temp_dir.h"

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

}  // namespace testsupport
