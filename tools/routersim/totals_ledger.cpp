// Per-host totals of served reads and their atomic file form.
#include "tools/routersim/totals_ledger.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace flowkeeper::routersim {
namespace {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

std::runtime_error FileError(const std::filesystem::path& path, const char* action) {
  return std::runtime_error("cannot " + std::string(action) + " totals file " + path.string() + ": " +
                            std::strerror(errno));
}

}  // namespace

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
  const std::string text = Render();
  std::filesystem::path temporary = path;
  temporary += ".tmp";
  {
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(temporary.c_str(), "wb"));
    if (!file) throw FileError(temporary, "create");
    if (std::fwrite(text.data(), 1, text.size(), file.get()) != text.size() || std::fflush(file.get()) != 0) {
      throw FileError(temporary, "write");
    }
    if (std::fclose(file.release()) != 0) throw FileError(temporary, "write");
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) throw FileError(path, "replace");
}

}  // namespace flowkeeper::routersim
