// The simulator's flow mode: the simulated traffic sent as flow datagrams once a second.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/routersim/flow_cache.h"
#include "tools/routersim/flow_encoder.h"
#include "tools/routersim/options.h"
#include "tools/routersim/totals_ledger.h"
#include "tools/routersim/traffic_generator.h"

namespace flowkeeper::routersim {

// The router's public address in flow mode: the post-NAT source of uploads
// and the pre-NAT destination of downloads (a benchmarking range, never a
// simulated host or outside address).
constexpr std::uint32_t kPublicAddress = 0xC6120001;  // 198.18.0.1

// The IPv6 address of a simulated host (2001:db8:1::a.b.c.d) and of an
// outside address (2001:db8:ffff::a.b.c.d) with IPv4 address `address`.
Ipv6Bytes HostIpv6(std::uint32_t address);
Ipv6Bytes OutsideIpv6(std::uint32_t address);

// Turns accounting rows "SRC DST BYTES PACKETS" into flows. With `ipv6`, a
// row between a monitored host of even address and an outside address
// becomes an IPv6 flow between their IPv6 addresses. With `nat`, another
// row from a monitored host to an outside address gets the public address
// as post-NAT source, and a row from outside to a monitored host is
// addressed to the public address with the host as post-NAT destination.
// With `sampling` N, a flow carries 1/N of its row's bytes and packets (at
// least one packet), as 1 packet in N is counted. Rows of more than 4 GiB are
// split. Throws std::invalid_argument on a bad row.
std::vector<SimFlow> RowsToFlows(std::string_view body, const std::vector<Network>& networks, bool nat,
                                 bool ipv6 = false, std::uint32_t sampling = 1);

// Runs on the caller's io_context (one thread): every second one read of
// the generator goes into the flow cache, the flows whose timeout came are
// encoded and sent to the target, and the read's credits are added to the
// ledger and the totals file written. Datagrams that cannot be sent are
// reported on standard error.
class FlowExport {
 public:
  FlowExport(boost::asio::io_context& context, const Options& options, TrafficGenerator& generator,
             TotalsLedger& ledger);
  void Start();
  // Exports every flow still open, as a router does when its export stops.
  // Call after the io_context stopped.
  void Stop();

 private:
  void Schedule();
  void Tick();
  void Send(const std::vector<SimFlow>& flows, std::uint32_t uptime_ms);
  std::uint32_t UptimeMs() const;

  boost::asio::ip::udp::socket Socket;
  boost::asio::ip::udp::endpoint Target;
  boost::asio::steady_timer Timer;
  const Options& OptionsRef;
  TrafficGenerator& Generator;
  TotalsLedger& Ledger;
  FlowEncoder Encoder;
  FlowCache Cache;
  const std::chrono::steady_clock::time_point Started;
  std::chrono::steady_clock::time_point LastRead;
};

}  // namespace flowkeeper::routersim
