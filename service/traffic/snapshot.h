// One stored snapshot of the host table: its number, its time and its table text.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "common/once_text.h"

namespace flowkeeper {

struct DeflatedPiece;  // service/http/compress_stream.h

// Made by the history at a completed poll and never changed afterwards,
// except for the forms derived from Text on first use.
struct Snapshot {
  std::uint64_t Seq = 0;                        // 1 for the first poll of this run, then +1 per poll
  std::chrono::system_clock::time_point Time;  // when the poll completed
  std::shared_ptr<const std::string> Text;     // table text with HTML breaks; never null
  mutable common::OnceText Json;                       // the snapshot's JSON form, made on first use
  // The snapshot's part of the "/history" body compressed on its own, for
  // the oldest snapshot, and after the previous snapshot's part, for the others.
  mutable common::OnceValue<DeflatedPiece> DeflatedAlone;
  mutable common::OnceValue<DeflatedPiece> DeflatedAfterPrevious;
  mutable common::OnceValue<DeflatedPiece> DeflatedJson;  // Json compressed on its own
};

}  // namespace flowkeeper
