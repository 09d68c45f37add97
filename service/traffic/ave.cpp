// Moving-average window of per-poll byte counts.
#include "service/traffic/ave.h"

#include "common/counts.h"

namespace flowkeeper {

TAve::TAve(int32_t size) : Size(size) { Reset(); }

void TAve::Reset() {
  Values.assign(static_cast<size_t>(Size), 0);
  Oldest = 0;
}

void TAve::Push(int64_t value) {
  Values[static_cast<size_t>(Oldest)] = value;
  Oldest = Oldest + 1 == Size ? 0 : Oldest + 1;
}

int64_t TAve::Average(int32_t n) const {
  const int32_t taken = (n >= 1 && n <= Size - 1) ? n : Size;
  int64_t sum = 0;
  int32_t at = Oldest;
  for (int32_t i = 0; i < taken; ++i) {
    at = at == 0 ? Size - 1 : at - 1;  // from the newest entry backwards
    sum = common::AddSaturating(sum, Values[static_cast<size_t>(at)]);
  }
  return sum / taken;
}

}  // namespace flowkeeper
