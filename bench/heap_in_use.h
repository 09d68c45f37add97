// The heap a benchmark's structures take, as malloc counts it.
#pragma once

#include <malloc.h>

#include <cstddef>

namespace flowkeeper {

// The bytes malloc has handed out and not had back: its arenas and the large
// blocks it maps apart (a big vector's storage), which its arena count leaves out.
inline std::size_t HeapInUse() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

}  // namespace flowkeeper
