// A real OpenSSH sshd on 127.0.0.1 whose forced command prints RouterOS fixture output.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace flowkeeper::testing_sshd {

// One sshd for one test: own host key, own config, a free loopback port, and
// a password-authenticated system user (kUser) whose forced command answers
// the four RouterOS commands with "static.txt", "leases.txt", "neighbours.txt"
// or "arp.txt" of Dir (or runs "NAME.sh" of Dir instead of printing
// "NAME.txt" when that program exists), appends each command to
// "commands.log", and sleeps 30 s instead when "hang" exists.
// Needs root (to create the user and run sshd).
class Sshd {
 public:
  static constexpr const char* kUser = "flowkeeper-fixture";
  static constexpr const char* kPassword = "Fixture pass \"7\" \\x";

  Sshd() = default;
  Sshd(const Sshd&) = delete;
  Sshd& operator=(const Sshd&) = delete;
  ~Sshd() { Stop(); }

  // Starts sshd and waits until it accepts connections; with `netns`, sshd
  // runs inside that network namespace (on its 127.0.0.1). Returns an empty
  // text on success, otherwise why it cannot run here (for GTEST_SKIP) or failed.
  std::string Start(const std::string& netns = {});
  // Stops sshd and any hanging forced command, and removes Dir.
  void Stop();

  void WriteOutputs(const std::string& static_output, const std::string& lease_output) const;
  // Writes Dir / name (mode 0755 when `program`), readable by the forced command.
  void WriteAnswer(const std::string& name, const std::string& text, bool program = false) const;
  void SetHang(bool hang) const;
  std::string CommandsRun() const;
  std::string ServerLog() const;

  std::filesystem::path Dir;
  int Port = 0;
  std::string HostKeyFingerprint;  // "SHA256:..." of the server's key

 private:
  pid_t Pid = -1;
};

// True when `needle` occurs in the command line of any process.
bool AnyCommandLineContains(const std::string& needle);

}  // namespace flowkeeper::testing_sshd
