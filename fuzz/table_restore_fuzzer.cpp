// Fuzzes the restore of a saved table text ("traffic.txt"), then writes the table again.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "service/traffic/sniff.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The restore reads a file: one per fuzzing process, rewritten for every input.
  static const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("table_restore_fuzzer." + std::to_string(::getpid()) + ".txt");
  std::ofstream(file, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data),
                                                              static_cast<std::streamsize>(size));
  flowkeeper::TSniff table;
  table.AddNetwork("192.168.20.0", "255.255.252.0");
  table.LoadFromFile(file);
  std::string text;
  table.WriteTable(text, 0, false);
  return 0;
}
