// The monitored networks as a value: which addresses the host table keeps records for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace flowkeeper {

// Parallel lists of network addresses and masks, and the API-mode
// inversion. A plain value: a copy answers Contains without any lock.
struct NetworkSet {
  std::vector<uint32_t> Networks;
  std::vector<uint32_t> Masks;
  bool ApiMode = false;  // the networks list the unmonitored addresses

  // True when `address` lies in a network (network and address masked
  // alike), inverted in API mode.
  bool Contains(uint32_t address) const {
    bool found = false;
    for (size_t i = 0; i < Networks.size() && !found; ++i) found = (Networks[i] & Masks[i]) == (address & Masks[i]);
    return found != ApiMode;
  }

  // True for the address of a configured network that contains it with all
  // host bits set, or, when no configured network contains it, for any
  // address ending in .255: the table keeps no record for it.
  bool Broadcast(uint32_t address) const {
    if ((address & 255) != 255) return false;
    bool contained = false;
    for (size_t i = 0; i < Networks.size(); ++i) {
      if ((Networks[i] & Masks[i]) != (address & Masks[i])) continue;
      contained = true;
      if ((address | Masks[i]) == UINT32_MAX) return true;
    }
    return !contained;
  }
};

}  // namespace flowkeeper
