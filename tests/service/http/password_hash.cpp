// Password hashes made by the system's mkpasswd, as an administrator makes them for WebUsers.
#include "tests/service/http/password_hash.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>

#include "tests/support/temp_dir.h"

namespace testsupport {

std::string MkpasswdHash(const std::string& method, const std::string& password) {
  const TempDir dir("mkpasswd");
  const auto input = dir.Path() / "password";
  std::ofstream(input) << password;
  const std::string command = "mkpasswd --stdin -m " + method + " < '" + input.string() + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) {
    ADD_FAILURE() << "cannot run " << command;
    return "";
  }
  std::string hash;
  std::array<char, 512> chunk{};
  while (std::fgets(chunk.data(), static_cast<int>(chunk.size()), pipe) != nullptr) hash += chunk.data();
  const int status = ::pclose(pipe);
  while (!hash.empty() && (hash.back() == '\n' || hash.back() == '\r')) hash.pop_back();
  if (status != 0 || hash.empty()) ADD_FAILURE() << command << " failed (is the package whois installed?)";
  return hash;
}

}  // namespace testsupport
