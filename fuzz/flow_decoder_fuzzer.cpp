// libFuzzer target for the flow decoder: a run of datagrams from a few exporters, decoded and folded.
#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "service/flow/data_sets.h"
#include "service/flow/flow_decoder.h"
#include "service/flow/flow_fold.h"
#include "service/traffic/sniff.h"

// The input is a run of datagrams, each a 2-byte big-endian length and that
// many bytes (fewer at the end); they come in turn from three exporters, so
// templates learnt from one datagram apply to the next ones of its exporter.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  flowkeeper::FlowDecoder decoder{common::SystemClock()};
  flowkeeper::TSniff sniff;
  sniff.AddNetwork("10.0.0.0", "255.0.0.0");
  std::vector<flowkeeper::FlowRecord> flows;
  std::span<const uint8_t> input(data, size);
  for (uint32_t turn = 0; input.size() >= 2; ++turn) {
    const size_t length = std::min<size_t>((size_t{input[0]} << 8) | input[1], input.size() - 2);
    const size_t before = flows.size();
    const flowkeeper::DatagramResult result = decoder.Decode(0x7F000001 + turn % 3, input.subspan(2, length), flows);
    if (result.Problem != nullptr && flows.size() != before) __builtin_trap();
    for (size_t i = before; i < flows.size(); ++i) {
      if (flows[i].Bytes < 0 || flows[i].Bytes > flowkeeper::kMaxRecordBytes) __builtin_trap();
    }
    input = input.subspan(2 + length);
  }
  flowkeeper::FlowFold fold(sniff.Monitored());
  fold.Add(flows, flowkeeper::SteadyTime{});
  fold.Drain(sniff);
  return 0;
}
