// Replacing a file whole through a temporary file and a rename.
#include "common/file_replace.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>

namespace common {

namespace {

constexpr std::string_view kNameLetters =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t kSuffixLength = 6;

// Creates "`path`.XXXXXX" (six random letters and digits) exclusively, so
// that no existing file or link is followed, with mode 0666 less the umask
// as for any new file. Returns the descriptor, or -1 with errno set.
int CreateTemporary(const std::string& path, std::string& temporary) {
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<std::size_t> letter(0, kNameLetters.size() - 1);
  for (int attempt = 0; attempt < 100; ++attempt) {
    temporary = path + ".";
    for (std::size_t i = 0; i < kSuffixLength; ++i) temporary += kNameLetters[letter(random)];
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;  // errno is EEXIST
}

[[noreturn]] void Fail(const std::filesystem::path& path, int error) {
  throw std::runtime_error("Cannot write file " + path.string() + ": " + std::strerror(error));
}

// Makes a rename in the folder of `path` durable.
void SyncFolderOf(const std::filesystem::path& path) {
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

}  // namespace

int WriteAll(int fd, std::string_view content) {
  while (!content.empty()) {
    const ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? errno : ENOSPC;
    content.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

void ReplaceFile(const std::filesystem::path& path, std::string_view content) {
  std::string temporary;
  const int fd = CreateTemporary(path.string(), temporary);
  if (fd < 0) Fail(path, errno);
  int write_error = WriteAll(fd, content);
  if (write_error == 0 && ::fsync(fd) != 0) write_error = errno;
  const bool written = write_error == 0;
  if (::close(fd) != 0 || !written) {
    const int error = written ? errno : write_error;
    ::unlink(temporary.c_str());
    Fail(path, error);
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    Fail(path, error);
  }
  SyncFolderOf(path);
}

void MoveIntoPlace(const std::filesystem::path& from, const std::filesystem::path& to) {
  const int fd = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) Fail(to, errno);
  const int sync_error = ::fsync(fd) != 0 ? errno : 0;
  ::close(fd);
  if (sync_error != 0) Fail(to, sync_error);
  if (::rename(from.c_str(), to.c_str()) != 0) Fail(to, errno);
  SyncFolderOf(to);
}

std::string_view TemporaryTarget(std::string_view name) {
  if (name.size() < kSuffixLength + 2) return {};
  const std::string_view suffix = name.substr(name.size() - kSuffixLength);
  const bool ours = name[name.size() - kSuffixLength - 1] == '.' &&
                    std::all_of(suffix.begin(), suffix.end(), [](char c) {
                      return kNameLetters.find(c) != std::string_view::npos;
                    });
  return ours ? name.substr(0, name.size() - kSuffixLength - 1) : std::string_view();
}

}  // namespace common
