// The simulator's flow mode: accounting rows as NAT'd flows, sent once a second.
#include "tools/routersim/flow_export.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <algorithm>
#include <charconv>
#include <iostream>
#include <stdexcept>

namespace flowkeeper::routersim {
namespace {

constexpr std::chrono::milliseconds kInterval{1000};

std::uint64_t ParseCount(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) {
    throw std::invalid_argument("bad count '" + std::string(text) + "'");
  }
  return value;
}

// The four fields of one row.
std::array<std::string_view, 4> SplitRow(std::string_view line) {
  std::array<std::string_view, 4> fields;
  for (std::string_view& field : fields) {
    const std::size_t space = line.find(' ');
    field = line.substr(0, space);
    line = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
  }
  return fields;
}

}  // namespace

Ipv6Bytes Ipv6With(std::uint16_t subnet, std::uint32_t address) {
  return {0x20, 0x01, 0x0D, 0xB8, static_cast<std::uint8_t>(subnet >> 8), static_cast<std::uint8_t>(subnet), 0, 0,
          0,    0,    0,    0,    static_cast<std::uint8_t>(address >> 24), static_cast<std::uint8_t>(address >> 16),
          static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address)};
}

Ipv6Bytes HostIpv6(std::uint32_t address) { return Ipv6With(1, address); }

Ipv6Bytes OutsideIpv6(std::uint32_t address) { return Ipv6With(0xFFFF, address); }

std::vector<SimFlow> RowsToFlows(std::string_view body, const std::vector<Network>& networks, bool nat, bool ipv6,
                                 std::uint32_t sampling) {
  std::vector<SimFlow> flows;
  while (!body.empty()) {
    const std::size_t end = body.find('\n');
    std::string_view line = body.substr(0, end);
    body = end == std::string_view::npos ? std::string_view() : body.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    const auto [source_text, destination_text, bytes_text, packets_text] = SplitRow(line);
    SimFlow flow;
    flow.Source = flow.PostNatSource = ParseAddress(source_text);
    flow.Destination = flow.PostNatDestination = ParseAddress(destination_text);
    const bool from_host = AnyContains(networks, flow.Source);
    const bool to_host = AnyContains(networks, flow.Destination);
    if (ipv6 && from_host != to_host && (from_host ? flow.Source : flow.Destination) % 2 == 0) {
      flow.Ipv6 = true;
      flow.Source6 = from_host ? HostIpv6(flow.Source) : OutsideIpv6(flow.Source);
      flow.Destination6 = to_host ? HostIpv6(flow.Destination) : OutsideIpv6(flow.Destination);
      flow.Source = flow.Destination = flow.PostNatSource = flow.PostNatDestination = 0;
    }
    if (nat && !flow.Ipv6 && from_host && !to_host) flow.PostNatSource = kPublicAddress;
    if (nat && !flow.Ipv6 && to_host && !from_host) flow.Destination = kPublicAddress;
    std::uint64_t bytes = ParseCount(bytes_text) / sampling;
    const std::uint64_t packets = std::max<std::uint64_t>(ParseCount(packets_text) / sampling, 1);
    do {
      const std::uint64_t part = std::min<std::uint64_t>(bytes, UINT32_MAX);
      flow.Bytes = static_cast<std::uint32_t>(part);
      flow.Packets = static_cast<std::uint32_t>(std::min<std::uint64_t>(packets, UINT32_MAX));
      flows.push_back(flow);
      bytes -= part;
    } while (bytes > 0);
  }
  return flows;
}

FlowExport::FlowExport(boost::asio::io_context& context, const Options& options, TrafficGenerator& generator,
                       TotalsLedger& ledger)
    : Socket(context, boost::asio::ip::udp::v4()),
      Target(boost::asio::ip::address_v4(options.FlowAddress), options.FlowPort),
      Timer(context),
      OptionsRef(options),
      Generator(generator),
      Ledger(ledger),
      Encoder(options.FlowVersion, 0, options.Sampling),
      Cache(options.ActiveTimeoutS * 1000, options.InactiveTimeoutS * 1000),
      Started(std::chrono::steady_clock::now()),
      LastRead(Started) {}

void FlowExport::Start() { Schedule(); }

void FlowExport::Schedule() {
  Timer.expires_after(kInterval);
  Timer.async_wait([this](boost::system::error_code error) {
    if (error) return;
    Tick();
    Schedule();
  });
}

std::uint32_t FlowExport::UptimeMs() const {
  return static_cast<std::uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - Started).count());
}

void FlowExport::Tick() {
  const auto now = std::chrono::steady_clock::now();
  const std::int64_t elapsed_ms =
      OptionsRef.StepMs ? *OptionsRef.StepMs
                        : std::chrono::duration_cast<std::chrono::milliseconds>(now - LastRead).count();
  LastRead = now;
  std::string body;
  std::vector<Credit> credits;
  Generator.Read(elapsed_ms, false, body, credits);
  const std::vector<SimFlow> flows =
      RowsToFlows(body, OptionsRef.Networks, OptionsRef.FlowVersion != 5, OptionsRef.Ipv6, OptionsRef.Sampling);
  const std::uint32_t uptime = UptimeMs();
  const std::uint32_t since = uptime - static_cast<std::uint32_t>(std::min<std::int64_t>(elapsed_ms, uptime));
  std::vector<SimFlow> due;
  Cache.Add(flows, since, uptime, due);
  Cache.Expire(uptime, due);
  Send(due, uptime);
  Ledger.Commit(credits, OptionsRef.TotalsFile);
}

void FlowExport::Stop() {
  std::vector<SimFlow> open;
  Cache.Flush(open);
  Send(open, UptimeMs());
}

void FlowExport::Send(const std::vector<SimFlow>& flows, std::uint32_t uptime_ms) {
  std::vector<std::vector<std::uint8_t>> datagrams;
  Encoder.Encode(flows, uptime_ms, datagrams);
  for (const std::vector<std::uint8_t>& datagram : datagrams) {
    boost::system::error_code error;
    Socket.send_to(boost::asio::buffer(datagram), Target, 0, error);
    if (error) {
      std::cerr << "routersim: cannot send flows: " << error.message()
                << "; the flows of this export are lost, the totals file counts them all the same" << std::endl;
      return;
    }
  }
}

}  // namespace flowkeeper::routersim
