// Per-host totals of served reads and their atomic file form.
#include "tools/routersim/totals_ledger.h"

#include <charconv>
#include <iostream>
#include <stdexcept>

#include "common/file_replace.h"

namespace flowkeeper::routersim {

TotalsLedger::TotalsLedger(std::vector<std::uint32_t> hosts)
    : HostAddresses(std::move(hosts)), HostTotals(HostAddresses.size()) {}

void TotalsLedger::Add(const std::vector<Credit>& credits) {
  for (const Credit& credit : credits) {
    Totals& totals = HostTotals[credit.Host];
    totals.Sent += credit.Sent;
    totals.Received += credit.Received;
    totals.Seen = true;
  }
}

std::string TotalsLedger::Render() const {
  std::string text;
  text.reserve(HostAddresses.size() * 40);
  char digits[24];
  const auto append_number = [&](std::int64_t value) {
    text.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
  };
  for (std::size_t i = 0; i < HostAddresses.size(); ++i) {
    const Totals& totals = HostTotals[i];
    if (!totals.Seen) continue;
    for (int shift = 24; shift >= 0; shift -= 8) {
      append_number(HostAddresses[i] >> shift & 255);
      text += shift == 0 ? ' ' : '.';
    }
    append_number(totals.Sent);
    text += ' ';
    append_number(totals.Received);
    text += '\n';
  }
  return text;
}

void TotalsLedger::WriteFile(const std::filesystem::path& path) const {
  try {
    common::ReplaceFile(path, Render());
  } catch (const std::runtime_error& error) {
    throw std::runtime_error(std::string("cannot create totals file: ") + error.what());
  }
}

void TotalsLedger::Commit(const std::vector<Credit>& credits, const std::filesystem::path& path) {
  Add(credits);
  if (path.empty()) return;
  try {
    WriteFile(path);
  } catch (const std::exception& error) {
    std::cerr << "routersim: " << error.what() << std::endl;
  }
}

}  // namespace flowkeeper::routersim
