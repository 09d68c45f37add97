// The flow collector: a UDP socket on its own thread, decoding datagrams and folding their flows.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "service/flow/collector_counters.h"
#include "service/flow/datagram_queue.h"
#include "service/flow/flow_arrivals.h"
#include "service/flow/flow_decoder.h"
#include "service/flow/flow_fold.h"
#include "service/flow/log_limiter.h"
#include "service/flow/sampling_table.h"

namespace flowkeeper {

// Owns a non-blocking UDP socket bound to every local IPv4 address and two
// threads: one receives from it in batches (recvmmsg) and packs the
// datagrams into a DatagramQueue (KernelDrops, ReceiveLimiter and the
// buffers belong to it); it does nothing else, so that it empties the
// socket's buffer soon whenever the other one is held up (by the fold's
// lock, a tick, a busy machine). The other one takes the datagrams from the
// queue (Decoder, Limiter, Batches and Senders belong to it): those from an
// address of no destination's exporters are dropped and counted; the others
// are decoded and their flows added to the fold of the destination whose
// exporter sent them, a chunk at a time, as they arrive; each router's poll
// tick drains its fold. At least once a second the thread also lets every
// fold revisit its waiting IPv6 flows. The datagrams the
// kernel drops for want of room in the socket's buffer are counted too
// (SO_RXQ_OVFL). Problems are logged at most once a minute per kind. Start
// and Stop are called from one controlling thread.
class FlowCollector {
 public:
  static constexpr int kReceiveBuffer = 8 << 20;  // asked of the kernel; it may grant less

  // Where the flows of some exporters go: one router's fold. An exporter
  // address belongs to one destination at most.
  struct Destination {
    std::vector<uint32_t> Exporters;
    FlowFold* Fold = nullptr;  // outlives the collector
  };

  // Opens and binds the socket, asking for a receive buffer of
  // `receive_buffer` bytes. `port` 0 takes a free port (for tests).
  // Throws std::runtime_error "Cannot listen on udp port N (FlowPort): <reason>".
  // Each fold outlives the collector; while the thread runs, only it calls the
  // folds' Add and Revisit.
  FlowCollector(uint16_t port, std::vector<Destination> destinations, const common::Clock& clock,
                int receive_buffer = kReceiveBuffer);
  // One destination: the flows of `exporters` go to `fold`.
  FlowCollector(uint16_t port, std::vector<uint32_t> exporters, FlowFold& fold,
                const common::Clock& clock, int receive_buffer = kReceiveBuffer);
  ~FlowCollector();
  FlowCollector(const FlowCollector&) = delete;
  FlowCollector& operator=(const FlowCollector&) = delete;

  // States the sampling interval of exporters (by IPv4 address), which wins
  // over what their datagrams say, and logs each. REQUIRES: not started.
  void StateSampling(const std::map<uint32_t, uint64_t>& intervals);

  // Starts the threads; logs when the kernel granted a smaller receive
  // buffer than asked, with the setting that raises its limit.
  void Start();
  // Ends the threads; datagrams still queued in the socket or the queue are not decoded.
  void Stop();

  uint16_t Port() const { return BoundPort; }
  // The counters, readable from any thread.
  const CollectorCounters& Counters() const { return Totals; }
  // The sampling in force per exporter, readable from any thread.
  const SamplingTable& Sampling() const { return InForce; }
  // When each sender last sent, readable from any thread.
  const FlowArrivals& Arrivals() const { return ArrivalRecord; }

 private:
  struct Buffers;
  void Receive();
  bool ReceiveBatch(std::unique_ptr<DatagramChunk>& chunk);
  void DecodeChunks();
  void DecodeChunk(const DatagramChunk& chunk);
  void Take(uint32_t sender, std::span<const uint8_t> datagram, bool truncated, CollectorTotals& batch);
  void Report(const std::string& kind, const std::string& text);
  void ReportFold(const FoldResult& result);
  void NoteSampling(uint32_t sender, const DatagramResult& result, bool counted);
  void ReportReading(uint32_t sender, uint32_t domain, const IntervalValue& interval);

  // What the log has said of the sampling of one domain of an exporter.
  struct SamplingSaid {
    bool Known = false;
    SamplingRate Rate;
    SamplingSource From = SamplingSource::None;
    unsigned Readings = 0;  // a bit per IntervalReading logged
  };
  // What was said of `domain` of `sender`; at most as many domains per exporter as the decoder keeps.
  SamplingSaid& SaidOf(uint32_t sender, uint32_t domain);

  const std::vector<FlowFold*> Folds;
  const std::map<uint32_t, size_t> FoldOf;  // by exporter: its fold's index in Folds
  const int AskedBuffer;
  int GrantedBuffer = 0;
  int Socket = -1;
  int StopEvent = -1;
  uint16_t BoundPort = 0;
  const common::Clock& Time;
  CollectorCounters Totals;
  SamplingTable InForce;
  std::map<uint32_t, std::map<uint32_t, SamplingSaid>> Said;  // by exporter and domain; collector thread only
  FlowArrivals ArrivalRecord;
  FlowDecoder Decoder;               // collector thread only
  LogLimiter Limiter;                // decoding thread only
  LogLimiter ReceiveLimiter;         // receiving thread only
  bool Ipv6Reported = false;         // decoding thread only
  uint32_t KernelDrops = 0;          // receiving thread only: the socket's drop count last seen
  std::vector<std::vector<FlowRecord>> Batches;  // decoding thread only: one per fold
  std::vector<uint32_t> Senders;     // decoding thread only: the senders of one chunk
  std::unique_ptr<Buffers> Received;  // receiving thread only
  std::unique_ptr<DatagramQueue> Queue;  // made by Start
  std::thread Thread;                // receiving
  std::thread Decoding;
};

}  // namespace flowkeeper
