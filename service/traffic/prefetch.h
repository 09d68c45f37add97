// A hint to the processor to load memory into cache ahead of its use.
#pragma once

namespace flowkeeper {

// Starts loading the cache line at `address`; no effect on the program's
// meaning, and nothing on compilers without the hint.
inline void CachePrefetch(const void* address) {
#if defined(__GNUC__) || defined(__clang__)
  __builtin_prefetch(address);
#else
  (void)address;
#endif
}

}  // namespace flowkeeper
