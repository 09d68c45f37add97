// Learns how an exporter counts its sequence numbers and counts what is missing by that rule.
#include "service/flow/sequence_check.h"

namespace flowkeeper {
namespace {

// True when [begin, end) lies inside [low, high), in sequence arithmetic (mod 2^32).
bool Inside(uint32_t begin, uint32_t end, uint32_t low, uint32_t high) {
  const uint32_t width = high - low;
  return begin - low <= width && end - low <= width && end - begin <= width;
}

}  // namespace

SequenceCheck::SequenceCheck(uint16_t version) : First(version == 9 ? Rule::Datagrams : Rule::AfterRecords) {}

std::array<SequenceCheck::Span, SequenceCheck::kRules> SequenceCheck::Spans(const Message& message) {
  const uint32_t s = message.Sequence;
  // Sequence numbers are 32-bit counters: only the low 32 bits of a count matter.
  const auto data = static_cast<uint32_t>(message.DataRecords);
  const auto flows = static_cast<uint32_t>(message.FlowRecords);
  return {Span{s, s + data}, Span{s - flows, s}, Span{s, s + 1}};
}

SequenceCheck::Rule SequenceCheck::Judge() const {
  size_t best = static_cast<size_t>(First);
  for (size_t rule = 0; rule < kRules; ++rule) {
    if (Scores[rule] > Scores[best]) best = rule;
  }
  return static_cast<Rule>(best);
}

SequenceCheck::Verdict SequenceCheck::Check(const Message& message) {
  const std::array<Span, kRules> spans = Spans(message);
  Verdict verdict;
  if (!message.Countable) {
    HasPrevious = false;
    return verdict;
  }
  if (!HasPrevious) {
    HasPrevious = true;
    for (size_t rule = 0; rule < kRules; ++rule) Ends[rule] = spans[rule].End;
    return verdict;
  }
  std::array<uint32_t, kRules> gaps{};
  const Rule judge = Judge();
  const auto judged = static_cast<size_t>(judge);
  // A message that fits a rule as trusted as the judge's (at the start: any rule) misses nothing.
  bool fits = false;
  for (size_t rule = 0; rule < kRules; ++rule) {
    gaps[rule] = spans[rule].Begin - Ends[rule];
    fits = fits || (gaps[rule] == 0 && Scores[rule] == Scores[judged]);
  }
  verdict.InDatagrams = judge == Rule::Datagrams;
  const uint32_t gap = gaps[judged];
  const uint32_t plausible = verdict.InDatagrams ? kMaxLostDatagrams : kMaxLostRecords;
  if (!fits) {
    const Span& span = spans[judged];
    if (gap <= plausible) {
      verdict.Lost = gap;
      HasLastGap = true;
      LastGapRule = judge;
      LastGap = Span{Ends[judged], span.Begin};
    } else if (HasLastGap && LastGapRule == judge && Inside(span.Begin, span.End, LastGap.Begin, LastGap.End)) {
      return verdict;
    } else {
      verdict.Restarted = true;
      HasLastGap = false;
      for (size_t rule = 0; rule < kRules; ++rule) Ends[rule] = spans[rule].End;
      return verdict;
    }
  }
  for (size_t rule = 0; rule < kRules; ++rule) {
    Ends[rule] = spans[rule].End;
    if (gaps[rule] == 0) {
      if (Scores[rule] < kMaxScore) ++Scores[rule];
    } else if (Scores[rule] > 0) {
      --Scores[rule];
    }
  }
  return verdict;
}

}  // namespace flowkeeper
