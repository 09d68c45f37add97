// Fuzzes the fold of an accounting page into the host table, then its table text.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "service/traffic/monitor.h"

namespace {

// One monitor for the whole run, as the service keeps one: tables grow across inputs.
flowkeeper::TTrafficMonitor& Monitor() {
  static const std::unique_ptr<flowkeeper::TTrafficMonitor> monitor = [] {
    // No poll runs, so the router address is never reached.
    auto made = std::make_unique<flowkeeper::TTrafficMonitor>("127.0.0.1:1", "/accounting/ip.cgi", flowkeeper::MakeCurlRouterFetch(), common::SystemClock());
    made->AddNetwork("192.168.20.0", "255.255.252.0");
    made->AddNetwork("10.0.0.0", "255.0.0.0");
    return made;
  }();
  return *monitor;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  flowkeeper::TTrafficMonitor& monitor = Monitor();
  monitor.ParseAccounting(std::string_view(reinterpret_cast<const char*>(data), size));
  monitor.RenderTable(3, true);
  if (monitor.Table().HostCount() > 100000) monitor.ClearHosts();
  return 0;
}
