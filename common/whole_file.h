// Reading a file whole into memory.
#pragma once

#include <filesystem>
#include <string>

namespace common {

// The bytes of the file `name`. Throws std::runtime_error naming the file and
// the system's reason when it cannot be opened or read.
std::string ReadWholeFile(const std::filesystem::path& name);

}  // namespace common
