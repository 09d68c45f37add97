// The service's own figures as the status page and the metrics page show them.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "service/page_types.h"

namespace flowkeeper {

using WallTime = std::chrono::system_clock::time_point;

// A host whose usage in the current period passed its quota's warning level.
struct QuotaWarning {
  std::string Address;
  std::string Name;
  std::int64_t QuotaBytes = 0;
  std::int64_t PeriodBytes = 0;
  double Percent = 0;
};

// The sampling in force for one flow exporter.
struct ExporterSamplingFigure {
  std::string Exporter;  // its IPv4 address
  double Interval = 1;   // packets per counted packet
  std::string From;      // "setting", "records", "options data", "v5 header" or "none"
};

struct PollError {
  std::string Message;
  WallTime Time;
};

// Answers sent for one page ("/", "/history", ..., "other").
struct AnswerCount {
  const char* Page;
  std::uint64_t Count;
};

// One flow sender: its address and its last datagram, none before the first.
struct FlowSourceFigures {
  std::string Address;
  std::optional<WallTime> LastDatagram;
};

// The flow input's health: every configured exporter, the foreign senders
// heard, and the sentences that say what is wrong.
struct FlowInputFigures {
  std::vector<FlowSourceFigures> Exporters;
  std::vector<FlowSourceFigures> Foreign;
  std::int64_t SilenceSeconds = 0;  // FlowSilence, in seconds
  bool Silent = false;        // no datagram from any configured exporter within FlowSilence
  std::vector<std::string> Notes;
};

struct StatusFigures {
  std::string Version;
  std::string TrafficSource;  // "Accounting" or "Flow"
  WallTime Started;
  std::uint64_t Polls = 0;        // every poll, failed ones included
  std::uint64_t FailedPolls = 0;
  std::uint64_t Seq = 0;          // number of the newest snapshot, 0 when none
  std::optional<WallTime> LastSuccess;
  std::optional<PollError> LastError;  // cleared by the next successful poll
  double LastPollSeconds = 0;          // duration of the newest poll
  bool Stale = true;                   // no poll succeeded within the last kStaleAfter, or the flow input is silent
  int Hosts = 0;
  int Snapshots = 0;
  std::optional<double> NamesAgeSeconds;  // none without names
  std::uint64_t NameRefreshes = 0;
  std::uint64_t NameRefreshFailures = 0;
  std::vector<AnswerCount> Answers;
  std::vector<QuotaWarning> QuotaWarnings;
  std::optional<std::uint64_t> FlowKernelDrops;  // Flow only: datagrams the kernel dropped
  std::optional<std::int64_t> Ipv6UnattributedBytes;  // flow input only: IPv6 bytes credited to no host
  std::optional<std::vector<ExporterSamplingFigure>> FlowSampling;  // flow input only
  std::optional<FlowInputFigures> FlowInput;          // flow input only
};

// A table with no successful poll for this long is stale.
constexpr std::chrono::seconds kStaleAfter{3};

}  // namespace flowkeeper
