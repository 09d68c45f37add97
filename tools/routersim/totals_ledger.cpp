// Per-host totals of served reads and their atomic file form.
#include "tools/routersim/totals_ledger.h"

#include <cerrno>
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
  for (std::size_t i = 0; i < HostAddresses.size(); ++i) {
    const Totals& totals = HostTotals[i];
    if (!totals.Seen) continue;
    text += FormatAddress(HostAddresses[i]);
    text += ' ';
    text += std::to_string(totals.Sent);
    text += ' ';
    text += std::to_string(totals.Received);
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
