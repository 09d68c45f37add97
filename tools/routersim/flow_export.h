// The simulator's flow mode: the simulated traffic sent as flow datagrams once a second.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/routersim/flow_encoder.h"
#include "tools/routersim/options.h"
#include "tools/routersim/totals_ledger.h"
#include "tools/routersim/traffic_generator.h"

namespace flowkeeper::routersim {

// The router's public address in flow mode: the post-NAT source of uploads
// and the pre-NAT destination of downloads (a benchmarking range, never a
// simulated host or outside address).
constexpr std::uint32_t kPublicAddress = 0xC6120001;  // 198.18.0.1

// Turns accounting rows "SRC DST BYTES PACKETS" into flows. With `nat`, a
// row from a monitored host to an outside address gets the public address
// as post-NAT source, and a row from outside to a monitored host is
// addressed to the public address with the host as post-NAT destination.
// Rows of more than 4 GiB are split. Throws std::invalid_argument on a bad row.
std::vector<SimFlow> RowsToFlows(std::string_view body, const std::vector<Network>& networks, bool nat);

// Runs on the caller's io_context (one thread): every second one read of
// the generator, encoded and sent to the target, then its credits added to
// the ledger and the totals file written. The bytes of a read whose
// datagrams could not all be sent are reported on standard error and not
// credited.
class FlowExport {
 public:
  FlowExport(boost::asio::io_context& context, const Options& options, TrafficGenerator& generator,
             TotalsLedger& ledger);
  void Start();

 private:
  void Schedule();
  void Tick();

  boost::asio::ip::udp::socket Socket;
  boost::asio::ip::udp::endpoint Target;
  boost::asio::steady_timer Timer;
  const Options& OptionsRef;
  TrafficGenerator& Generator;
  TotalsLedger& Ledger;
  FlowEncoder Encoder;
  const std::chrono::steady_clock::time_point Started;
  std::chrono::steady_clock::time_point LastRead;
};

}  // namespace flowkeeper::routersim
