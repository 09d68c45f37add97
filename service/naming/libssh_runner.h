// The SSH runner over libssh: one connection, its commands one after another, their standard output in memory.
#pragma once

#include "service/naming/ssh_runner.h"

namespace flowkeeper {

// Logs in to the router in process with libssh. Each Open makes its own
// connection, reads no SSH configuration files, writes no files, and verifies
// the router's host key against SshOptions::HostKeyFingerprint before it sends
// the password (an empty pin refuses every query). Stateless: thread-safe.
// Each command of a session runs on a new channel within
// SshOptions::CommandTimeout.
class LibsshRunner : public SshRunner {
 public:
  std::unique_ptr<SshSession> Open(const SshLogin& login, const SshOptions& options) override;
};

}  // namespace flowkeeper
