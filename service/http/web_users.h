// The users who may log in to the pages, with their password hashes, checked through the system's libcrypt.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace flowkeeper {

// Users and their password hashes as `mkpasswd` makes them: bcrypt ("$2b$",
// "$2a$", "$2y$") or yescrypt ("$y$"). Hashing is slow by design (tens of
// milliseconds): callers keep it off the threads that serve connections.
// Thread safety: const after construction; Verify may run on any thread.
class WebUsers {
 public:
  WebUsers() = default;
  // "name:HASH,name:HASH" (blanks around items ignored). Throws
  // std::invalid_argument with the reason for an item without a name or a
  // hash, a name given twice, or a hash of another kind or malformed.
  static WebUsers Parse(std::string_view text);

  bool Empty() const { return Hashes.empty(); }
  // Whether `password` is `name`'s. An unknown name costs a hash as well, so
  // the time taken does not tell which names exist; the hashes are compared
  // in constant time.
  bool Verify(std::string_view name, std::string_view password) const;

 private:
  std::map<std::string, std::string, std::less<>> Hashes;
  std::string Decoy;  // hashed against for unknown names
};

}  // namespace flowkeeper
