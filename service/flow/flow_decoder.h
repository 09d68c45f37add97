// The flow decoder: NetFlow v5, NetFlow v9 and IPFIX datagrams into flows, without sockets.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "service/flow/exporter_table.h"
#include "service/flow/flow_record.h"

namespace flowkeeper {

// Decodes datagrams one at a time, keeping each exporter's templates,
// sampling interval and sequence numbers between them (see ExporterTable
// for the caps, SequenceCheck for the losses). Data that arrives before its template is dropped and
// counted (DatagramResult::SetsWithoutTemplate). Not thread-safe: one
// thread (the collector's) owns a decoder.
class FlowDecoder {
 public:
  // `clock` ages the templates (it must outlive the decoder).
  explicit FlowDecoder(const common::Clock& clock) : Exporters(clock) {}

  // Appends the datagram's flows (IPv4 and IPv6, see ReadDataSet; NetFlow
  // v5 with First and Last for the duration) to `out`. `exporter` is the sender's
  // IPv4 address. A datagram found malformed (any length that does not fit,
  // an unknown version) leaves `out` as it was and returns
  // the problem; templates read from its earlier sets stay learnt.
  DatagramResult Decode(uint32_t exporter, std::span<const uint8_t> datagram, std::vector<FlowRecord>& out);

  // The sampling interval stated for each exporter (by its IPv4 address):
  // its flows are scaled by it whatever its datagrams say.
  void StateSampling(std::map<uint32_t, uint64_t> intervals) { Stated = std::move(intervals); }

 private:
  std::optional<SamplingRate> StatedRate(uint32_t exporter) const;
  const char* DecodeV5(uint32_t exporter, std::span<const uint8_t> datagram, DatagramResult& result,
                       std::vector<FlowRecord>& out);
  const char* DecodeSets(uint32_t exporter, std::span<const uint8_t> datagram, bool ipfix, DatagramResult& result,
                         std::vector<FlowRecord>& out);

  ExporterTable Exporters;
  std::map<uint32_t, uint64_t> Stated;
};

}  // namespace flowkeeper
