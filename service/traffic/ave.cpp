// Moving-average window of per-poll byte counts.
#include "service/traffic/ave.h"

#include <algorithm>

#include "service/traffic/counts.h"

namespace flowkeeper {

TAve::TAve(int32_t size) : Size(size) { Reset(); }

void TAve::Reset() { Values.assign(static_cast<size_t>(Size), 0); }

void TAve::Push(int64_t value) {
  std::move(Values.begin() + 1, Values.end(), Values.begin());
  Values.back() = value;
}

int64_t TAve::Average(int32_t n) const {
  const int32_t first = (n >= 1 && n <= Size - 1) ? Size - n : 0;
  int64_t sum = 0;
  for (int32_t i = first; i < Size; ++i) sum = AddWrapping(sum, Values[static_cast<size_t>(i)]);
  return sum / (Size - first);
}

}  // namespace flowkeeper
