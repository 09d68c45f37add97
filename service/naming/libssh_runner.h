// The SSH runner over libssh: one connection, one command, its standard output in memory.
#pragma once

#include "service/naming/ssh_runner.h"

namespace flowkeeper {

// Runs a command on the router in process with libssh. Each Run opens its own
// session, reads no SSH configuration files, writes no files, and verifies the
// router's host key against SshOptions::HostKeyFingerprint before it sends the
// password (an empty pin refuses every query). Stateless: thread-safe.
class LibsshRunner : public SshRunner {
 public:
  std::string Run(const SshLogin& login, const SshOptions& options, const std::string& command) override;
};

}  // namespace flowkeeper
