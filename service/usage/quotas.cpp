// Per-host byte allowances for a billing month, from a router's [Quotas] section.
#include "service/usage/quotas.h"

#include "common/dotted_address.h"
#include "common/text.h"

#include <charconv>
#include <limits>
#include <stdexcept>

namespace flowkeeper {

namespace {

std::optional<int64_t> ParseWhole(std::string_view text) {
  int64_t value = 0;
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

int64_t UnitFactor(char unit) {
  switch (unit) {
    case 'K': case 'k': return 1000;
    case 'M': case 'm': return 1000 * 1000;
    case 'G': case 'g': return 1000 * 1000 * 1000;
    case 'T': case 't': return int64_t{1000} * 1000 * 1000 * 1000;
    default: return 0;
  }
}

}  // namespace

std::optional<int64_t> ParseQuotaSize(std::string_view text) {
  int64_t factor = 1;
  if (!text.empty() && UnitFactor(text.back()) != 0) {
    factor = UnitFactor(text.back());
    text.remove_suffix(1);
  }
  const std::optional<int64_t> number = ParseWhole(text);
  if (!number || *number == 0 || *number > std::numeric_limits<int64_t>::max() / factor) return std::nullopt;
  return *number * factor;
}

QuotaTable QuotaTable::Parse(const std::vector<std::string>& lines, std::string_view section) {
  QuotaTable table;
  for (const std::string& line : lines) {
    const auto fail = [&line, section](const std::string& why) {
      throw std::runtime_error("The quota line \"" + line + "\" in [" + std::string(section) +
                               "] cannot be used: " + why);
    };
    const size_t equals = line.find('=');
    if (equals == std::string::npos) fail("a quota line is ADDRESS=SIZE or *=SIZE, for example 192.168.20.15=50G");
    const std::string_view host = common::TrimBlanks(std::string_view(line).substr(0, equals));
    const std::string_view size_text = common::TrimBlanks(std::string_view(line).substr(equals + 1));
    const std::optional<int64_t> size = ParseQuotaSize(size_text);
    if (!size) fail("the size is not a whole number of bytes above 0 with an optional unit K, M, G or T");
    if (host == "*") {
      if (table.Default) fail("the quota for every other host (*) is given twice");
      table.Default = size;
      continue;
    }
    const std::optional<uint32_t> address = common::ParseDottedAddress(host);
    if (!address) fail(std::string("\"").append(host).append("\" is not an IPv4 address or *"));
    if (!table.ByHost.emplace(*address, *size).second) fail("the address has a quota line already");
  }
  return table;
}

std::optional<int64_t> QuotaTable::Find(uint32_t address) const {
  const auto found = ByHost.find(address);
  if (found != ByHost.end()) return found->second;
  return Default;
}

}  // namespace flowkeeper
