// Password hashes made by the system's mkpasswd, as an administrator makes them for WebUsers.
#pragma once

#include <string>

namespace testsupport {

// `mkpasswd -m METHOD` of `password` (the password goes through standard
// input); fails the test and returns "" when mkpasswd cannot be run.
std::string MkpasswdHash(const std::string& method, const std::string& password);

}  // namespace testsupport
