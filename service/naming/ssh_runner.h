// The narrow interface through which the host-name refresh runs one command on the router over SSH.
#pragma once

#include <chrono>
#include <stdexcept>
#include <string>
#include <string_view>

namespace flowkeeper {

// How the router is reached over SSH (settings MikrotikSSHPort, MikrotikSSHHostKey).
struct SshOptions {
  int Port = 22;
  // The router's host key as `ssh-keygen -l` prints it, "SHA256:..."; empty
  // means not pinned, and then every query is refused.
  std::string HostKeyFingerprint;
  // Limit on reaching the router: the TCP connect and the SSH handshake, and
  // also each step of the login.
  std::chrono::milliseconds ConnectTimeout{5000};
  // Limit on the whole command, from opening the channel to the end of its output.
  std::chrono::milliseconds CommandTimeout{30000};
};

// Who logs in where. The password is only handed to the SSH library, never
// to a command line, a file or the log.
struct SshLogin {
  std::string User;
  std::string Host;  // host name or address, without a port
  std::string Password;
};

// A failure to connect, verify the host key, log in or run the command.
// `Code` and `what()` are the SSH library's error code and message (for the
// runner's own checks: SSH_REQUEST_DENIED for a refused host key, SSH_FATAL
// for a time limit). `Hint` is an optional further sentence for the log, such
// as the host key fingerprint offered and the setting that pins it.
class SshError : public std::runtime_error {
 public:
  SshError(int code, const std::string& message, std::string hint = {})
      : std::runtime_error(message), Code(code), Hint(std::move(hint)) {}

  const int Code;
  const std::string Hint;
};

// Runs one command on the router and returns its standard output.
// Implementations must be safe to call from several threads at once, each
// call using its own connection.
class SshRunner {
 public:
  virtual ~SshRunner() = default;

  // Connects, verifies the host key, logs in with the password, runs
  // `command` and returns everything it wrote to standard output. The exit
  // status is not examined. Throws SshError on any failure.
  virtual std::string Run(const SshLogin& login, const SshOptions& options, const std::string& command) = 0;
};

// The host part of the `Mikrotik` setting: a trailing ":port" (which belongs
// to the HTTP side) is removed, "[v6]:port" and "[v6]" give v6; any other
// text, a bare IPv6 address included, is returned as it is.
std::string SshHostOf(std::string_view router_address);

}  // namespace flowkeeper
