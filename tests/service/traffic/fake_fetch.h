// A scripted router fetch for monitor tests: hands out queued bodies or failures and records requests.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "service/traffic/router_fetch.h"

namespace flowkeeper {

// Shared between the test and the fetch the monitor owns. Thread-safe.
struct FetchScript {
  struct Request {
    std::string Url, User, Password;
  };
  // An answer: a body, or (when Failure is set) a thrown error with that text.
  struct Answer {
    std::string Body;
    std::optional<std::string> Failure;
  };

  void Queue(std::string body) { Add({std::move(body), std::nullopt}); }
  void Fail(std::string message) { Add({"", std::move(message)}); }
  std::vector<Request> Requests() const {
    std::lock_guard<std::mutex> hold(Lock);
    return Seen;
  }

  void Add(Answer answer) {
    std::lock_guard<std::mutex> hold(Lock);
    Answers.push_back(std::move(answer));
  }

  mutable std::mutex Lock;
  std::deque<Answer> Answers;  // an empty queue answers with an empty body
  std::vector<Request> Seen;
};

class FakeFetch : public RouterFetch {
 public:
  explicit FakeFetch(std::shared_ptr<FetchScript> script) : Script(std::move(script)) {}

  std::string Get(const std::string& url, const std::string& user, const std::string& password) override {
    std::lock_guard<std::mutex> hold(Script->Lock);
    Script->Seen.push_back({url, user, password});
    if (Script->Answers.empty()) return "";
    FetchScript::Answer answer = std::move(Script->Answers.front());
    Script->Answers.pop_front();
    if (answer.Failure) throw std::runtime_error(*answer.Failure);
    return answer.Body;
  }

 private:
  std::shared_ptr<FetchScript> Script;
};

}  // namespace flowkeeper
