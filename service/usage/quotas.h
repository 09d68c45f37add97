// Per-host byte allowances for a billing month, from a router's [Quotas] section.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace flowkeeper {

// "50G", "1500M", "2T", "123456": a whole number of bytes, optionally
// followed by K, M, G or T (either case) for powers of 1000 (1K = 1000 bytes,
// 1G = 10^9 bytes). Nothing for anything else, zero and overflow included.
std::optional<int64_t> ParseQuotaSize(std::string_view text);

// Quotas by host, plus one for every host without its own line ("*").
// Immutable once parsed; safe to read from any thread.
class QuotaTable {
 public:
  // Parses the lines of a quota section ([Quotas], [Quotas NAME]):
  // "ADDRESS=SIZE" or "*=SIZE". Throws std::runtime_error naming the line and
  // `section` when it is not of that form, when its address or size is bad,
  // or when it repeats an address.
  static QuotaTable Parse(const std::vector<std::string>& lines, std::string_view section = "Quotas");

  // The quota of `address`, or nothing when the host has none.
  std::optional<int64_t> Find(uint32_t address) const;
  bool Empty() const { return ByHost.empty() && !Default; }

 private:
  std::unordered_map<uint32_t, int64_t> ByHost;
  std::optional<int64_t> Default;
};

}  // namespace flowkeeper
