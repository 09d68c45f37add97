// A text derived from immutable data once, on first use, and shared afterwards.
#include "service/traffic/once_text.h"

namespace flowkeeper {

std::shared_ptr<const std::string> OnceText::Get(const std::function<std::string()>& make) {
  // Held while making: a second caller waits for the first one's result.
  std::lock_guard<std::mutex> hold(Lock);
  if (!Value) {
    std::string text = make();
    text.shrink_to_fit();
    Value = std::make_shared<const std::string>(std::move(text));
  }
  return Value;
}

bool OnceText::Made() const {
  std::lock_guard<std::mutex> hold(Lock);
  return Value != nullptr;
}

}  // namespace flowkeeper
