// A fresh folder for one test, removed afterwards.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace testsupport {

class TempDir {
 public:
  // Creates a new, empty folder below the system's temporary folder.
  explicit TempDir(std::string_view label = "flowkeeper-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& Path() const { return Folder; }
  std::filesystem::path operator/(std::string_view name) const { return Folder / name; }

 private:
  std::filesystem::path Folder;
};

// Whole-file helpers for tests.
std::string ReadFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, std::string_view content);

}  // namespace testsupport
