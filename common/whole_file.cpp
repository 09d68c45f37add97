// Reading a file whole into memory.
#include "common/whole_file.h"

#include <cerrno>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace common {

std::string ReadWholeFile(const std::filesystem::path& name) {
  std::ifstream in(name, std::ios::binary);
  if (!in) {
    throw std::runtime_error("Cannot open file \"" + name.string() +
                             "\": " + std::generic_category().message(errno));
  }
  std::string data;
  char buffer[1 << 16];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) data.append(buffer, static_cast<size_t>(in.gcount()));
  if (in.bad()) {
    throw std::runtime_error("Cannot read file \"" + name.string() +
                             "\": " + std::generic_category().message(errno));
  }
  return data;
}

}  // namespace common
