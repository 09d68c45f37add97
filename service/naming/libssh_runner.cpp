// The SSH runner over libssh.
#include "service/naming/libssh_runner.h"

#include <libssh/libssh.h>

#include <array>
#include <memory>

namespace flowkeeper {

namespace {

using Clock = std::chrono::steady_clock;

// Longest single wait for output, so that the command's deadline is checked often.
constexpr std::chrono::milliseconds kReadSlice{250};

struct SessionDeleter {
  void operator()(ssh_session session) const {
    if (ssh_is_connected(session)) ssh_disconnect(session);
    ssh_free(session);
  }
};
struct ChannelDeleter {
  void operator()(ssh_channel channel) const { ssh_channel_free(channel); }
};
struct KeyDeleter {
  void operator()(ssh_key key) const { ssh_key_free(key); }
};
struct StringDeleter {
  void operator()(char* text) const { ssh_string_free_char(text); }
};
using Session = std::unique_ptr<ssh_session_struct, SessionDeleter>;
using Channel = std::unique_ptr<ssh_channel_struct, ChannelDeleter>;

[[noreturn]] void ThrowLibraryError(ssh_session session) {
  throw SshError(ssh_get_error_code(session), ssh_get_error(session));
}

std::string Milliseconds(std::chrono::milliseconds limit) { return std::to_string(limit.count()) + " ms"; }

Session OpenSession(const SshLogin& login, const SshOptions& options) {
  Session session(ssh_new());
  if (!session) throw SshError(SSH_FATAL, "Cannot create an SSH session");
  const int port = options.Port;
  const long seconds = static_cast<long>(options.ConnectTimeout.count() / 1000);
  const long microseconds = static_cast<long>(options.ConnectTimeout.count() % 1000 * 1000);
  const int verbosity = SSH_LOG_NOLOG;
  const int no = 0;
  // No ~/.ssh/config, /etc/ssh/ssh_config or known_hosts files: the router is reached, and its
  // key trusted, exactly as configured here.
  if (ssh_options_set(session.get(), SSH_OPTIONS_PROCESS_CONFIG, &no) < 0 ||
      ssh_options_set(session.get(), SSH_OPTIONS_KNOWNHOSTS, "/dev/null") < 0 ||
      ssh_options_set(session.get(), SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null") < 0 ||
      ssh_options_set(session.get(), SSH_OPTIONS_LOG_VERBOSITY, &verbosity) < 0 ||
      ssh_options_set(session.get(), SSH_OPTIONS_HOST, login.Host.c_str()) < 0 ||
      ssh_options_set(session.get(), SSH_OPTIONS_PORT, &port) < 0 ||
      ssh_options_set(session.get(), SSH_OPTIONS_USER, login.User.c_str()) < 0 ||
      ssh_options_set(session.get(), SSH_OPTIONS_TIMEOUT, &seconds) < 0 ||
      ssh_options_set(session.get(), SSH_OPTIONS_TIMEOUT_USEC, &microseconds) < 0) {
    ThrowLibraryError(session.get());
  }
  const Clock::time_point start = Clock::now();
  if (ssh_connect(session.get()) != SSH_OK) {
    std::string message = ssh_get_error(session.get());
    if (Clock::now() - start >= options.ConnectTimeout) {
      message += " (no answer within the connect time limit of " + Milliseconds(options.ConnectTimeout) + ")";
    }
    throw SshError(ssh_get_error_code(session.get()), message);
  }
  return session;
}

std::string OfferedFingerprint(ssh_session session) {
  ssh_key raw_key = nullptr;
  if (ssh_get_server_publickey(session, &raw_key) != SSH_OK) ThrowLibraryError(session);
  const std::unique_ptr<ssh_key_struct, KeyDeleter> key(raw_key);
  unsigned char* hash = nullptr;
  size_t hash_length = 0;
  if (ssh_get_publickey_hash(key.get(), SSH_PUBLICKEY_HASH_SHA256, &hash, &hash_length) != 0) {
    ThrowLibraryError(session);
  }
  const std::unique_ptr<char, StringDeleter> fingerprint(
      ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, hash_length));
  ssh_clean_pubkey_hash(&hash);
  if (!fingerprint) throw SshError(SSH_FATAL, "Cannot compute the fingerprint of the router's host key");
  return fingerprint.get();
}

void VerifyHostKey(ssh_session session, const SshLogin& login, const SshOptions& options) {
  const std::string offered = OfferedFingerprint(session);
  if (options.HostKeyFingerprint.empty()) {
    throw SshError(SSH_REQUEST_DENIED, "The host key of " + login.Host + " is not trusted: no host key is pinned",
                   "Host key offered by " + login.Host + ": " + offered +
                       " (set MikrotikSSHHostKey to this fingerprint to trust it)");
  }
  if (offered != options.HostKeyFingerprint) {
    throw SshError(SSH_REQUEST_DENIED,
                   "The host key of " + login.Host + " does not match the pinned key; it may have changed",
                   "Host key offered by " + login.Host + ": " + offered + ", MikrotikSSHHostKey pins " +
                       options.HostKeyFingerprint);
  }
}

void LogIn(ssh_session session, const SshLogin& login) {
  const int result = ssh_userauth_password(session, nullptr, login.Password.c_str());
  if (result == SSH_AUTH_SUCCESS) return;
  if (result == SSH_AUTH_PARTIAL) {
    throw SshError(SSH_REQUEST_DENIED, "The router asks for more than a password to log in " + login.User);
  }
  ThrowLibraryError(session);
}

std::string ReadOutput(ssh_session session, ssh_channel channel, const SshOptions& options,
                       Clock::time_point deadline) {
  std::string output;
  std::array<char, 64 * 1024> buffer;
  while (true) {
    const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (remaining.count() <= 0) {
      throw SshError(SSH_FATAL, "The command did not finish within the command time limit of " +
                                    Milliseconds(options.CommandTimeout));
    }
    const int wait = static_cast<int>(std::min(remaining, kReadSlice).count());
    const int read = ssh_channel_read_timeout(channel, buffer.data(), buffer.size(), 0, wait);
    if (read == SSH_ERROR) ThrowLibraryError(session);
    if (read > 0) output.append(buffer.data(), static_cast<size_t>(read));
    // Standard error is not used, but drained so that it cannot fill the channel's window.
    while (ssh_channel_read_nonblocking(channel, buffer.data(), buffer.size(), 1) > 0) {
    }
    if (read == 0 && ssh_channel_is_eof(channel)) return output;
  }
}

class LibsshSession final : public SshSession {
 public:
  LibsshSession(Session session, SshOptions options) : Connection(std::move(session)), Options(std::move(options)) {}

  std::string Run(const std::string& command) override {
    const Clock::time_point deadline = Clock::now() + Options.CommandTimeout;
    const Channel channel(ssh_channel_new(Connection.get()));
    if (!channel) ThrowLibraryError(Connection.get());
    if (ssh_channel_open_session(channel.get()) != SSH_OK) {
      if (Commands > 0) {
        throw SshChannelRefused(ssh_get_error_code(Connection.get()), ssh_get_error(Connection.get()));
      }
      ThrowLibraryError(Connection.get());
    }
    ++Commands;
    if (ssh_channel_request_exec(channel.get(), command.c_str()) != SSH_OK) ThrowLibraryError(Connection.get());
    std::string output = ReadOutput(Connection.get(), channel.get(), Options, deadline);
    ssh_channel_close(channel.get());
    return output;
  }

 private:
  const Session Connection;
  const SshOptions Options;
  int Commands = 0;  // channels opened so far
};

}  // namespace

std::unique_ptr<SshSession> LibsshRunner::Open(const SshLogin& login, const SshOptions& options) {
  Session session = OpenSession(login, options);
  VerifyHostKey(session.get(), login, options);
  LogIn(session.get(), login);
  return std::make_unique<LibsshSession>(std::move(session), options);
}

}  // namespace flowkeeper
