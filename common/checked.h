// A value read from outside input (a query parameter, a request), or the reason it cannot be used.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace common {

// Why an input was refused, in words for the one who sent it.
struct Refusal {
  std::string Reason;
};

// Either the value read or the Refusal that says why there is none. Readers
// return it instead of throwing, so a caller answers a bad request (a 400
// with the reason) where it reads it. Not thread-safe, like any value.
template <class T>
class Checked {
 public:
  Checked(T value) : State(std::move(value)) {}            // NOLINT: a value is a checked value
  Checked(Refusal refusal) : State(std::move(refusal)) {}  // NOLINT: so is a refusal

  bool Ok() const { return std::holds_alternative<T>(State); }
  explicit operator bool() const { return Ok(); }
  // REQUIRES: Ok().
  const T& operator*() const { return std::get<T>(State); }
  T& operator*() { return std::get<T>(State); }
  const T* operator->() const { return &std::get<T>(State); }
  // REQUIRES: !Ok().
  const std::string& Reason() const { return std::get<Refusal>(State).Reason; }

 private:
  std::variant<T, Refusal> State;
};

}  // namespace common
