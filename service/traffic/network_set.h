// The monitored networks as a value: which addresses the host table keeps records for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace flowkeeper {

// One end of a row (an accounting row or a flow): its address and whether
// it counts as monitored.
struct RowEnd {
  uint32_t Address;
  bool Monitored;
};

// The host a row is credited to, and in which direction.
struct CreditedHost {
  uint32_t Address;
  bool Sent;  // the host is the row's source: it sent the bytes
};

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

  // The table's crediting rule, for accounting rows and flows alike: a row
  // with exactly one monitored end is credited to that end, as sent when it
  // is the source and as received when it is the destination, unless that
  // end is a broadcast address; a row between two monitored or two
  // unmonitored ends is credited to no host.
  std::optional<CreditedHost> Credit(RowEnd source, RowEnd destination) const {
    if (source.Monitored == destination.Monitored) return std::nullopt;
    const CreditedHost host{source.Monitored ? source.Address : destination.Address, source.Monitored};
    if (Broadcast(host.Address)) return std::nullopt;
    return host;
  }
  // The rule for a row of two addresses, each monitored as Contains says.
  std::optional<CreditedHost> Credit(uint32_t source, uint32_t destination) const {
    return Credit(RowEnd{source, Contains(source)}, RowEnd{destination, Contains(destination)});
  }
};

}  // namespace flowkeeper
