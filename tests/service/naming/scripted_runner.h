// An SSH runner for tests that answers the router's commands from a script.
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <libssh/libssh.h>

#include "service/naming/ssh_runner.h"

namespace flowkeeper {

// Answers the commands from a script; a login or a command can block until opened, or fail; a router
// can refuse a second command on a connection.
class ScriptedRunner : public SshRunner {
 public:
  struct Answer {
    std::string Output;
    bool Fail = false;
    int Code = 0;
    std::string Message;
    std::string Hint;
  };
  static Answer Prints(std::string output) {
    Answer answer;
    answer.Output = std::move(output);
    return answer;
  }
  static Answer Fails(int code, std::string message, std::string hint = {}) {
    Answer answer;
    answer.Fail = true;
    answer.Code = code;
    answer.Message = std::move(message);
    answer.Hint = std::move(hint);
    return answer;
  }
  static Answer ThrowsOther() {
    Answer answer;
    answer.Message = "throw other";
    return answer;
  }

  std::unique_ptr<SshSession> Open(const SshLogin& login, const SshOptions&) override {
    Answer answer;
    {
      std::lock_guard<std::mutex> lock(Mutex);
      Logins.push_back(login.User + "@" + login.Host + " " + login.Password);
      answer = Login;
    }
    if (answer.Fail) throw SshError(answer.Code, answer.Message, answer.Hint);
    return std::make_unique<Session>(*this);
  }

  void Set(const std::string& command, Answer answer) {
    std::lock_guard<std::mutex> lock(Mutex);
    Answers[command] = std::move(answer);
  }
  // Every login fails so (or, with Prints, succeeds).
  void SetLogin(Answer answer) {
    std::lock_guard<std::mutex> lock(Mutex);
    Login = std::move(answer);
  }
  void SetOneCommandPerConnection(bool only_one) {
    std::lock_guard<std::mutex> lock(Mutex);
    OneCommandPerConnection = only_one;
  }
  void SetOpen(bool open) {
    std::lock_guard<std::mutex> lock(Mutex);
    Released = open;
    Opened.notify_all();
  }
  void SetBefore(std::function<void(const std::string&)> before) {
    std::lock_guard<std::mutex> lock(Mutex);
    Before = std::move(before);
  }
  std::vector<std::string> CommandsRun() {
    std::lock_guard<std::mutex> lock(Mutex);
    return Commands;
  }
  std::vector<std::string> LoginsUsed() {
    std::lock_guard<std::mutex> lock(Mutex);
    return Logins;
  }

 private:
  class Session : public SshSession {
   public:
    explicit Session(ScriptedRunner& runner) : Runner(runner) {}
    std::string Run(const std::string& command) override { return Runner.RunCommand(CommandsRun++, command); }

   private:
    ScriptedRunner& Runner;
    int CommandsRun = 0;
  };

  std::string RunCommand(int run_before, const std::string& command) {
    std::function<void(const std::string&)> before;
    Answer answer;
    {
      std::unique_lock<std::mutex> lock(Mutex);
      if (OneCommandPerConnection && run_before > 0) throw SshChannelRefused(SSH_ERROR, "Channel open failure");
      Commands.push_back(command);
      Opened.wait(lock, [this] { return Released; });
      before = Before;
      answer = Answers[command];
    }
    if (before) before(command);
    if (answer.Fail) throw SshError(answer.Code, answer.Message, answer.Hint);
    if (answer.Message == "throw other") throw std::runtime_error("not an SSH failure");
    return answer.Output;
  }

  std::mutex Mutex;
  std::condition_variable Opened;
  bool Released = true;  // commands may run
  bool OneCommandPerConnection = false;
  Answer Login;
  std::map<std::string, Answer> Answers;
  std::vector<std::string> Commands;
  std::vector<std::string> Logins;
  std::function<void(const std::string&)> Before;
};

}  // namespace flowkeeper
