// The narrow interface through which the host-name refresh logs in to the router over SSH and runs its commands.
#pragma once

#include <chrono>
#include <memory>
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

// The router would not open another channel on a connection that has run a
// command already; the connection is of no further use.
class SshChannelRefused : public SshError {
 public:
  using SshError::SshError;
};

// A logged-in connection to the router, on which commands run one after
// another, each on a channel of its own. Used by one thread at a time.
class SshSession {
 public:
  virtual ~SshSession() = default;

  // Runs `command` and returns everything it wrote to standard output. The
  // exit status is not examined. Throws SshError on any failure, and
  // SshChannelRefused when the router refuses a further channel.
  virtual std::string Run(const std::string& command) = 0;
};

// Logs in to the router. Implementations must be safe to call from several
// threads at once, each call making its own connection.
class SshRunner {
 public:
  virtual ~SshRunner() = default;

  // Connects, verifies the host key and logs in with the password. Throws
  // SshError on any failure.
  virtual std::unique_ptr<SshSession> Open(const SshLogin& login, const SshOptions& options) = 0;
};

// The host part of the `Mikrotik` setting: a trailing ":port" (which belongs
// to the HTTP side) is removed, "[v6]:port" and "[v6]" give v6; any other
// text, a bare IPv6 address included, is returned as it is.
std::string SshHostOf(std::string_view router_address);

}  // namespace flowkeeper
