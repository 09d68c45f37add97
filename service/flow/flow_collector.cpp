// The flow collector's socket and threads: batched receives, the exporter allow-list, counting and logging.
#include "service/flow/flow_collector.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <stdexcept>

#include "service/log.h"
#include "service/traffic/address.h"

namespace flowkeeper {
namespace {

constexpr size_t kBatchSize = 32;
constexpr size_t kDatagramSize = 65536;
// Batches read before looking at the stop event again.
constexpr int kBatchesPerWake = 64;
// The decoding thread lets the fold revisit its waiting flows at least this often.
constexpr std::chrono::seconds kRevisitEvery{1};
// How often the receiving thread looks whether the decoding thread is ready for a chunk begun.
constexpr int kHandOverWaitMs = 5;

std::string Reason() { return std::strerror(errno); }

// The collector's thread must not end on a log that cannot be written.
void LogFromCollector(bool error, const std::string& text) {
  try {
    error ? LogError(text) : LogInfo(text);
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "flowkeeper: %s (the log cannot be written: %s)\n", text.c_str(), failure.what());
  }
}

// The socket's drop count when the message was queued (SO_RXQ_OVFL), if the kernel attached one.
std::optional<uint32_t> DropCount(msghdr& message) {
  for (cmsghdr* control = CMSG_FIRSTHDR(&message); control != nullptr; control = CMSG_NXTHDR(&message, control)) {
    if (control->cmsg_level == SOL_SOCKET && control->cmsg_type == SO_RXQ_OVFL &&
        control->cmsg_len >= CMSG_LEN(sizeof(uint32_t))) {
      uint32_t count = 0;
      std::memcpy(&count, CMSG_DATA(control), sizeof count);
      return count;
    }
  }
  return std::nullopt;
}

std::vector<FlowFold*> FoldsOf(const std::vector<FlowCollector::Destination>& destinations) {
  std::vector<FlowFold*> folds;
  for (const FlowCollector::Destination& destination : destinations) folds.push_back(destination.Fold);
  return folds;
}

std::map<uint32_t, size_t> FoldIndexOf(const std::vector<FlowCollector::Destination>& destinations) {
  std::map<uint32_t, size_t> index;
  for (size_t i = 0; i < destinations.size(); ++i) {
    for (uint32_t exporter : destinations[i].Exporters) index.emplace(exporter, i);
  }
  return index;
}

// Every destination's exporters, in the destinations' order.
std::vector<uint32_t> AllExporters(const std::vector<FlowCollector::Destination>& destinations) {
  std::vector<uint32_t> exporters;
  for (const FlowCollector::Destination& destination : destinations) {
    exporters.insert(exporters.end(), destination.Exporters.begin(), destination.Exporters.end());
  }
  return exporters;
}

}  // namespace

struct FlowCollector::Buffers {
  struct alignas(cmsghdr) Control {
    std::array<char, CMSG_SPACE(sizeof(uint32_t))> Bytes;
  };
  std::array<std::array<uint8_t, kDatagramSize>, kBatchSize> Data;
  std::array<iovec, kBatchSize> Vectors;
  std::array<sockaddr_in, kBatchSize> Senders;
  std::array<Control, kBatchSize> Controls;
  std::array<mmsghdr, kBatchSize> Messages;
};

FlowCollector::FlowCollector(uint16_t port, std::vector<uint32_t> exporters, FlowFold& fold,
                             const common::Clock& clock, int receive_buffer)
    : FlowCollector(port, std::vector<Destination>{{std::move(exporters), &fold}}, clock, receive_buffer) {}

FlowCollector::FlowCollector(uint16_t port, std::vector<Destination> destinations, const common::Clock& clock,
                             int receive_buffer)
    : Folds(FoldsOf(destinations)),
      FoldOf(FoldIndexOf(destinations)),
      AskedBuffer(receive_buffer),
      Time(clock),
      ArrivalRecord(AllExporters(destinations)),
      Decoder(clock),
      Limiter(clock),
      ReceiveLimiter(clock),
      Batches(Folds.size()),
      Received(std::make_unique<Buffers>()) {
  const std::string failure = "Cannot listen on udp port " + std::to_string(port) + " (FlowPort): ";
  Socket = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (Socket < 0) throw std::runtime_error(failure + Reason());
  // Not fatal: the kernel's limit (net.core.rmem_max) caps what is granted, and Start says so.
  setsockopt(Socket, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  socklen_t granted_length = sizeof GrantedBuffer;
  // The kernel reports twice the usable size it granted (the rest is its bookkeeping).
  if (getsockopt(Socket, SOL_SOCKET, SO_RCVBUF, &GrantedBuffer, &granted_length) == 0) GrantedBuffer /= 2;
  const int one = 1;
  if (setsockopt(Socket, SOL_SOCKET, SO_RXQ_OVFL, &one, sizeof one) != 0) {
    const std::string reason = Reason();
    close(Socket);
    throw std::runtime_error(failure + "cannot count the datagrams the kernel drops: " + reason);
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  socklen_t length = sizeof address;
  if (bind(Socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(Socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    const std::string reason = Reason();
    close(Socket);
    throw std::runtime_error(failure + reason);
  }
  BoundPort = ntohs(address.sin_port);
  StopEvent = eventfd(0, EFD_CLOEXEC);
  if (StopEvent < 0) {
    const std::string reason = Reason();
    close(Socket);
    throw std::runtime_error(failure + reason);
  }
}

FlowCollector::~FlowCollector() {
  Stop();
  close(StopEvent);
  close(Socket);
}

void FlowCollector::StateSampling(const std::map<uint32_t, uint64_t>& intervals) {
  Decoder.StateSampling(intervals);
  for (const auto& [exporter, interval] : intervals) {
    InForce.Set(exporter, {SamplingRate{interval, 1}.Value(), SamplingSource::Setting});
    LogFromCollector(false, "Flow exporter " + IPToStr(exporter) + " samples 1 in " + std::to_string(interval) +
                                " packets, as FlowSampling states: its bytes are multiplied by " +
                                std::to_string(interval) + ", whatever its datagrams say");
  }
}

void FlowCollector::Start() {
  if (Thread.joinable()) return;
  if (GrantedBuffer < AskedBuffer) {
    LogFromCollector(false, "The flow socket's receive buffer is " + std::to_string(GrantedBuffer / 1024) +
                               " KiB, less than the " + std::to_string(AskedBuffer / 1024) +
                               " KiB asked: a burst of datagrams may be dropped by the kernel (counted as "
                               "flowkeeper_flow_kernel_dropped_datagrams_total). Raise the kernel's limit with "
                               "\"sysctl -w net.core.rmem_max=" + std::to_string(AskedBuffer) + "\"");
  }
  Queue = std::make_unique<DatagramQueue>();
  Decoding = std::thread([this] { DecodeChunks(); });
  Thread = std::thread([this] { Receive(); });
}

void FlowCollector::Stop() {
  if (!Thread.joinable()) return;
  const uint64_t one = 1;
  if (write(StopEvent, &one, sizeof one) != sizeof one) LogFromCollector(true, "Cannot stop the flow collector: " + Reason());
  Queue->Stop();
  Thread.join();
  Decoding.join();
  uint64_t value = 0;
  if (read(StopEvent, &value, sizeof value) < 0) {
    LogFromCollector(true, "Cannot reset the flow collector's stop event: " + Reason());
  }
}

void FlowCollector::Receive() {
  std::array<pollfd, 2> waits{pollfd{Socket, POLLIN, 0}, pollfd{StopEvent, POLLIN, 0}};
  std::unique_ptr<DatagramChunk> chunk = Queue->Empty();
  while (chunk) {
    // A chunk begun waits for the decoding thread to be done with the ones before it, but not for long.
    const int ready = poll(waits.data(), waits.size(), chunk->Empty() ? -1 : kHandOverWaitMs);
    if (ready < 0) {
      if (errno == EINTR) continue;
      LogFromCollector(true, "Flow collector stopped: cannot wait for datagrams: " + Reason());
      return;
    }
    if ((waits[1].revents & POLLIN) != 0) return;
    bool more = ready > 0;
    for (int i = 0; i < kBatchesPerWake && more && chunk; ++i) more = ReceiveBatch(chunk);
    // Handed over when the socket is empty and the decoding thread has nothing else to do: a slow stream
    // waits for no chunk to fill, and while the decoding thread is busy the datagrams fill chunks whole.
    if (chunk && !chunk->Empty() && !Queue->Busy()) {
      Queue->Full(std::move(chunk));
      chunk = Queue->Empty();
    }
  }
}

void FlowCollector::DecodeChunks() {
  auto revisit = std::chrono::steady_clock::now() + kRevisitEvery;
  while (!Queue->Stopping()) {
    if (std::unique_ptr<DatagramChunk> chunk = Queue->TakeFull(revisit)) {
      DecodeChunk(*chunk);
      Queue->Done(std::move(chunk));
    } else {
      revisit = std::chrono::steady_clock::now() + kRevisitEvery;
    }
    // After every chunk too, as the flows waiting for their device may have found it.
    for (FlowFold* fold : Folds) ReportFold(fold->Revisit(Time.SteadyNow()));
  }
}

bool FlowCollector::ReceiveBatch(std::unique_ptr<DatagramChunk>& chunk) {
  Buffers& buffers = *Received;
  for (size_t i = 0; i < kBatchSize; ++i) {
    buffers.Vectors[i] = iovec{buffers.Data[i].data(), kDatagramSize};
    buffers.Messages[i] = mmsghdr{};
    buffers.Messages[i].msg_hdr.msg_name = &buffers.Senders[i];
    buffers.Messages[i].msg_hdr.msg_namelen = sizeof(sockaddr_in);
    buffers.Messages[i].msg_hdr.msg_iov = &buffers.Vectors[i];
    buffers.Messages[i].msg_hdr.msg_iovlen = 1;
    buffers.Messages[i].msg_hdr.msg_control = buffers.Controls[i].Bytes.data();
    buffers.Messages[i].msg_hdr.msg_controllen = buffers.Controls[i].Bytes.size();
  }
  const int received = recvmmsg(Socket, buffers.Messages.data(), kBatchSize, MSG_DONTWAIT, nullptr);
  if (received <= 0) {
    uint64_t suppressed = 0;
    if (received < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR &&
        ReceiveLimiter.Allow("receive", suppressed)) {
      const std::string held_back =
          suppressed == 0 ? "" : " (and " + std::to_string(suppressed) + " more in the last minute)";
      LogFromCollector(true, "Cannot receive flow datagrams: " + Reason() + held_back);
    }
    return false;
  }
  for (size_t i = 0; i < static_cast<size_t>(received); ++i) {
    mmsghdr& message = buffers.Messages[i];
    const std::span<const uint8_t> data(buffers.Data[i].data(), std::min<size_t>(message.msg_len, kDatagramSize));
    if (!chunk->Fits(data.size())) {
      Queue->Full(std::move(chunk));
      chunk = Queue->Empty();
      if (!chunk) return false;  // stopping
    }
    if (const std::optional<uint32_t> drops = DropCount(message.msg_hdr)) {
      // The count is the socket's since it was opened, 32 bits wide.
      chunk->KernelDrops += static_cast<uint32_t>(*drops - KernelDrops);
      KernelDrops = *drops;
    }
    chunk->Add(ntohl(buffers.Senders[i].sin_addr.s_addr), (message.msg_hdr.msg_flags & MSG_TRUNC) != 0, data);
  }
  return static_cast<size_t>(received) == kBatchSize;
}

void FlowCollector::DecodeChunk(const DatagramChunk& chunk) {
  CollectorTotals batch;
  batch.KernelDroppedDatagrams = chunk.KernelDrops;
  for (std::vector<FlowRecord>& flows : Batches) flows.clear();
  Senders.clear();
  chunk.ForEach([&](const QueuedDatagram& datagram) {
    if (Senders.empty() || Senders.back() != datagram.Sender) Senders.push_back(datagram.Sender);
    Take(datagram.Sender, datagram.Data, datagram.Truncated, batch);
  });
  for (size_t i = 0; i < Folds.size(); ++i) ReportFold(Folds[i]->Add(Batches[i], Time.SteadyNow()));
  if (batch.KernelDroppedDatagrams > 0) {
    Report("kernel", std::to_string(batch.KernelDroppedDatagrams) +
                         " flow datagrams were dropped by the kernel: the socket's receive buffer was full");
  }
  // Before the counters, so that whoever sees a datagram counted also sees its sender heard.
  ArrivalRecord.Heard(Senders, {Time.WallNow(), Time.SteadyNow()});
  Totals.Add(batch);
}

void FlowCollector::Take(uint32_t sender, std::span<const uint8_t> datagram, bool truncated, CollectorTotals& batch) {
  const auto destination = FoldOf.find(sender);
  if (destination == FoldOf.end()) {
    ++batch.ForeignDatagrams;
    Report("foreign", "Dropped flow datagrams from " + IPToStr(sender) + ", which is not in FlowExporters");
    return;
  }
  std::vector<FlowRecord>& flows = Batches[destination->second];
  const FlowFold& fold = *Folds[destination->second];
  DatagramResult result;
  const size_t flows_before = flows.size();
  if (truncated) {
    result.Problem = "datagram is larger than 64 KiB";
  } else {
    result = Decoder.Decode(sender, datagram, flows);
  }
  NoteSampling(sender, result, flows.size() > flows_before);
  CountDatagram(batch.Exporters[sender], result);
  // Made only for a report: most datagrams have nothing to report.
  const auto from = [sender] { return " from " + IPToStr(sender); };
  if (result.Problem != nullptr) Report("malformed", "Dropped a flow datagram" + from() + ": " + result.Problem);
  if (result.SetsWithoutTemplate > 0) {
    Report("template", "Dropped flow data" + from() + " that came before its template");
  }
  if (result.SequenceRestarts > 0) {
    Report("restart", "Flow exporter " + IPToStr(sender) +
                          " restarted (its sequence numbers jumped); nothing is counted as lost for the jump");
  }
  if (result.LostDatagrams > 0 || result.LostRecords > 0) {
    Report("lost", "Flow datagrams" + from() + " were lost on the way: " +
                       (result.LostDatagrams > 0 ? std::to_string(result.LostDatagrams) + " datagrams"
                                                 : std::to_string(result.LostRecords) + " records"));
  }
  if (result.RecordsRefused > 0) {
    Report("refused", "Refused " + std::to_string(result.RecordsRefused) + " flow records" + from() +
                          ": they claim more bytes than a 400 Gbit/s line carries in their time");
  }
  if (result.Ipv6Records > 0 && !Ipv6Reported && !fold.CreditsIpv6()) {
    Ipv6Reported = true;
    LogFromCollector(false, "IPv6 flows are not counted in the host table; their bytes are counted apart");
  }
}

void FlowCollector::NoteSampling(uint32_t sender, const DatagramResult& result, bool counted) {
  if (result.OddInterval) ReportReading(sender, result.Domain, *result.OddInterval);
  // A stated rate is in force from the start and logged there.
  if (!counted || result.SamplingFrom == SamplingSource::Setting) return;
  // Kept per domain: an exporter's domains may sample differently, which is no change.
  SamplingSaid& said = SaidOf(sender, result.Domain);
  if (said.Known && said.Rate == result.Sampling && said.From == result.SamplingFrom) return;
  const bool unsampled_from_the_first = !said.Known && result.Sampling == SamplingRate{};
  said.Known = true;
  said.Rate = result.Sampling;
  said.From = result.SamplingFrom;
  InForce.Set(sender, {result.Sampling.Value(), result.SamplingFrom});
  // Once a minute at most per exporter: records of one domain may carry different rates.
  uint64_t suppressed = 0;
  if (unsampled_from_the_first || !Limiter.Allow("sampling " + IPToStr(sender), suppressed)) return;
  char interval[32];
  std::snprintf(interval, sizeof interval, "%.6g", result.Sampling.Value());
  const std::string sampling =
      result.Sampling == SamplingRate{}
          ? std::string(" counts every packet")
          : std::string(" samples 1 in ") + interval + " packets (from its " + SamplingSourceName(result.SamplingFrom) +
                "): its bytes are multiplied by " + interval;
  const std::string held_back =
      suppressed == 0 ? "" : " (after " + std::to_string(suppressed) + " more changes in the last minute)";
  LogFromCollector(false, "Flow exporter " + IPToStr(sender) + sampling + held_back);
}

FlowCollector::SamplingSaid& FlowCollector::SaidOf(uint32_t sender, uint32_t domain) {
  std::map<uint32_t, SamplingSaid>& domains = Said[sender];  // senders are the allowed exporters only
  // Forged domain numbers must not grow the map: as the decoder, forget one to make room.
  if (domains.size() >= ExporterTable::kMaxDomainsPerExporter && domains.count(domain) == 0) {
    domains.erase(domains.begin());
  }
  return domains[domain];
}

void FlowCollector::ReportReading(uint32_t sender, uint32_t domain, const IntervalValue& interval) {
  unsigned& logged = SaidOf(sender, domain).Readings;
  const unsigned bit = 1u << static_cast<unsigned>(interval.Reading);
  if ((logged & bit) != 0) return;
  logged |= bit;
  const std::string exporter = IPToStr(sender);
  const std::string network = std::to_string(interval.NetworkOrder);
  const std::string little = std::to_string(interval.LittleEndian);
  const std::string settles = ". A line FlowSampling=" + exporter +
                              ":N in Flowkeeper.ini states its interval N and settles the question";
  switch (interval.Reading) {
    case IntervalReading::LittleEndian:
      LogFromCollector(false, "Flow exporter " + exporter + " writes its sampling interval little-endian, as RouterOS "
                              "does: read as " + little + " (in network order it would be " + network +
                              ", no plausible interval)" + settles);
      break;
    case IntervalReading::Ambiguous:
      LogFromCollector(false, "Flow exporter " + exporter + "'s sampling interval is read in network order as " +
                              network + "; little-endian it would be " + little + ", also plausible" + settles);
      break;
    case IntervalReading::Implausible:
      LogFromCollector(true, "Flow exporter " + exporter + "'s sampling interval is no plausible interval in either "
                             "byte order (" + network + " or " + little + ") and is not used" + settles);
      break;
    case IntervalReading::NetworkOrder: break;
  }
}

void FlowCollector::ReportFold(const FoldResult& result) {
  if (result.ShownAtOnce > 0) {
    Report("spread", std::to_string(result.ShownAtOnce) +
                         " flows entered the speeds at once, not spread over their duration: too many flows are being spread");
  }
  if (result.WaitingFull > 0) {
    Report("waiting", std::to_string(result.WaitingFull) +
                          " IPv6 flows counted as unattributed at once: too many already wait for their device");
  }
}

void FlowCollector::Report(const std::string& kind, const std::string& text) {
  uint64_t suppressed = 0;
  if (!Limiter.Allow(kind, suppressed)) return;
  LogFromCollector(true, suppressed == 0 ? text : text + " (and " + std::to_string(suppressed) + " more in the last minute)");
}

}  // namespace flowkeeper
