// How the service asks the C library's allocator to keep its memory close to what it holds.
#include "service/host/memory_tuning.h"

#include <malloc.h>

namespace flowkeeper {
namespace {

// Blocks from this size up are mapped on their own; a table line is about
// 50 bytes, so a snapshot of more than about 1300 hosts is such a block.
constexpr int kMapThreshold = 64 * 1024;
constexpr int kArenas = 2;

}  // namespace

void TuneAllocator() {
  // Setting the threshold explicitly also turns off its automatic raising.
  mallopt(M_MMAP_THRESHOLD, kMapThreshold);
  mallopt(M_ARENA_MAX, kArenas);
}

}  // namespace flowkeeper
