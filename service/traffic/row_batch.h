// Accounting rows gathered into small batches on their way into the host table.
#pragma once

#include <array>
#include <cstddef>
#include <span>

#include "service/traffic/sniff.h"

namespace flowkeeper {

// Gathers rows and hands them to TSniff::AddTrafficRows kRows at a time: one
// lock per batch, and the batch's records are fetched into cache together.
// Small batches, because a rendering waits for the whole batch. Not
// thread-safe: one folding thread owns it for one poll.
class RowBatch {
 public:
  static constexpr std::size_t kRows = 32;

  explicit RowBatch(TSniff& sniff) : Sniff(sniff) {}

  void Add(const TrafficRow& row) {
    Rows[Count++] = row;
    if (Count == Rows.size()) Flush();
  }
  // Hands the rows gathered so far to the table. Call once after the last Add.
  void Flush() {
    Sniff.AddTrafficRows(std::span<const TrafficRow>(Rows.data(), Count));
    Count = 0;
  }

 private:
  TSniff& Sniff;
  std::array<TrafficRow, kRows> Rows;
  std::size_t Count = 0;
};

}  // namespace flowkeeper
