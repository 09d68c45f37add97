// The sequence numbers of one exporter domain: which way the exporter counts them, and what was lost.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace flowkeeper {

// Exporters number their messages in one of three ways:
// - AfterRecords: the data records sent before this message (RFC 7011 for
//   IPFIX, NetFlow v5; RouterOS, nfdump's tools);
// - ThroughRecords: the flow records sent up to and including this message
//   (softflowd's IPFIX, and NetFlow v9 in its newer releases; its options
//   data is not counted);
// - Datagrams: one more per message (RFC 3954 for NetFlow v9).
// The check starts with the version's rule, learns from the messages which
// rule the exporter follows (the one that fits the most recent messages
// without a gap), and counts as lost only the records (or datagrams) that
// rule says are missing. A gap larger than any plausible loss, or a jump
// backwards, is an exporter restart: nothing is counted and the count starts
// again from that message. A message that arrives after later ones and falls
// inside the last gap counted is late: its records were counted as lost then,
// and it moves nothing. Not thread-safe: one decoder owns it.
class SequenceCheck {
 public:
  enum class Rule : uint8_t { AfterRecords, ThroughRecords, Datagrams };

  // Gaps above these are read as restarts.
  static constexpr uint32_t kMaxLostRecords = 1u << 20;
  static constexpr uint32_t kMaxLostDatagrams = kMaxLostRecords / 32;

  // What one message says about its place in the sequence.
  struct Message {
    uint32_t Sequence = 0;     // from the header
    uint64_t DataRecords = 0;  // every data record read, options data included
    uint64_t FlowRecords = 0;  // of which records of data (not options) templates
    bool Countable = true;     // false when some data sets could not be read
  };

  struct Verdict {
    uint64_t Lost = 0;
    bool InDatagrams = false;  // Lost counts datagrams (the Datagrams rule), else records
    bool Restarted = false;
  };

  // `version` 9 starts with the Datagrams rule, 5 and 10 with AfterRecords.
  explicit SequenceCheck(uint16_t version);

  // A message whose records cannot all be counted judges nothing and makes
  // the next message the first of a new count.
  Verdict Check(const Message& message);

  Rule Judge() const;

 private:
  static constexpr size_t kRules = 3;
  static constexpr uint8_t kMaxScore = 8;
  struct Span {
    uint32_t Begin = 0;
    uint32_t End = 0;
  };
  static std::array<Span, kRules> Spans(const Message& message);

  Rule First;
  bool HasPrevious = false;
  std::array<uint32_t, kRules> Ends{};   // where the previous message ended, by rule
  std::array<uint8_t, kRules> Scores{};  // messages that fit each rule lately
  bool HasLastGap = false;
  Rule LastGapRule = Rule::AfterRecords;
  Span LastGap;                          // the latest gap counted as lost
};

}  // namespace flowkeeper
