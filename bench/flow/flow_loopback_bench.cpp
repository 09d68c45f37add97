// Sustained flow input over loopback: records per second sent to the collector, received, lost; the tick's rhythm.
// Every record is 1500 bytes, so the table's totals must add up to 1500 bytes per record received.
//   flow_loopback_bench [RECORDS_PER_SECOND] [SECONDS] [PORT]   (defaults 100000 and 10)
// With PORT the same stream goes to another collector on 127.0.0.1:PORT (nfcapd, say), which
// reports what it received itself; see bench/flow/compare_nfcapd.sh.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "service/flow/flow_collector.h"
#include "service/flow/flow_fold.h"
#include "service/log.h"
#include "tools/routersim/flow_encoder.h"

using namespace std::chrono;
using namespace flowkeeper;

int main(int argc, char** argv) {
  const long rate = argc > 1 ? std::atol(argv[1]) : 100000;
  const long run_seconds = argc > 2 ? std::atol(argv[2]) : 10;
  InstallLog(std::make_shared<TSniffLogger>("/tmp/flow_loopback_bench.log"));
  TSniff sniff;
  sniff.AddNetwork("10.0.0.0", "255.0.0.0");
  FlowFold fold(sniff.Monitored());
  FlowCollector collector(0, {0x7F000001}, fold, common::SystemClock());
  collector.Start();

  // One second of traffic: `rate` records of 20 000 hosts, as IPFIX datagrams with RouterOS's template.
  std::vector<routersim::SimFlow> flows;
  for (long i = 0; i < rate; ++i) {
    const auto host = static_cast<uint32_t>(0x0A000000 + i % 20000);
    flows.push_back({0xCB007109, 0xC6120001, 0xCB007109, host, 1500, 1, 0, 60000});  // 60 s: speeds spread
  }
  routersim::FlowEncoder encoder(10);

  // The tick: every second drain the fold into the table, noting how late it ran.
  std::atomic<bool> stop{false};
  long worst_late_ms = 0;
  std::thread tick([&] {
    auto next = steady_clock::now() + std::chrono::seconds(1);
    while (!stop) {
      std::this_thread::sleep_until(next);
      worst_late_ms = std::max<long>(worst_late_ms, duration_cast<milliseconds>(steady_clock::now() - next).count());
      next += 1s;
      sniff.ResetDeltas();
      fold.Drain(sniff);
      sniff.PushAverages();
    }
  });

  const int sender = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const long other_port = argc > 3 ? std::atol(argv[3]) : 0;
  target.sin_port = htons(other_port != 0 ? static_cast<uint16_t>(other_port) : collector.Port());
  long sent = 0;
  const auto start = steady_clock::now();
  for (long second = 0; second < run_seconds; ++second) {
    std::vector<std::vector<uint8_t>> datagrams;
    encoder.Encode(flows, static_cast<uint32_t>(second * 1000), datagrams);
    // Spread the second's datagrams evenly, as a router's export is.
    const auto second_start = start + std::chrono::seconds(second);
    for (size_t i = 0; i < datagrams.size(); ++i) {
      std::this_thread::sleep_until(second_start + microseconds(1000000 * static_cast<long>(i) /
                                                                 static_cast<long>(datagrams.size())));
      sendto(sender, datagrams[i].data(), datagrams[i].size(), 0, reinterpret_cast<sockaddr*>(&target), sizeof target);
    }
    sent += rate;
  }
  std::this_thread::sleep_for(2s);
  stop = true;
  tick.join();
  collector.Stop();
  fold.Drain(sniff);
  close(sender);
  const CollectorTotals totals = collector.Counters().Snapshot();
  const long received =
      totals.Exporters.empty() ? 0 : static_cast<long>(totals.Exporters.begin()->second.Records);
  int64_t bytes = 0;
  for (const LIP& host : sniff.CopyHosts()) bytes += host.RecvTotal;
  std::printf("rate %ld records/s for %ld s: sent %ld, received %ld, lost %ld (sequence gaps %lu), "
              "table %s the bytes received, worst tick lateness %ld ms\n",
              rate, run_seconds, sent, received, sent - received,
              static_cast<unsigned long>(totals.Exporters.empty() ? 0 : totals.Exporters.begin()->second.LostRecords),
              bytes == int64_t{received} * 1500 ? "holds exactly" : "DOES NOT hold", worst_late_ms);
  InstallLog(nullptr);
  if (other_port != 0) std::printf("(the stream went to port %ld: see that collector's count)\n", other_port);
  return other_port != 0 || (sent == received && bytes == int64_t{received} * 1500) ? 0 : 1;
}
