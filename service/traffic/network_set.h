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
};

}  // namespace flowkeeper
