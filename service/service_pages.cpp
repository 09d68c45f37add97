// The running service's data as the HTTP pages read it.
#include "service/service_pages.h"

#include "service/naming/get_ips.h"
#include "service/traffic/monitor.h"

namespace flowkeeper {

ServicePages::ServicePages(const TTrafficMonitor& monitor, std::shared_ptr<TGetIPS> names, bool api_mode)
    : Monitor(monitor), Names(std::move(names)), Api(api_mode) {}

int ServicePages::HistoryCount() const { return Monitor.HistoryCount(); }

std::shared_ptr<const std::string> ServicePages::HistoryEntry(int index) const {
  return Monitor.HistoryEntry(index);
}

std::string ServicePages::RenderTable(int window, bool html_breaks) const {
  return Monitor.RenderTable(window, html_breaks);
}

bool ServicePages::HasHostNames() const { return Names != nullptr; }

std::string ServicePages::RenderHosts() const {
  std::string text;
  Names->RenderHosts(text);
  return text;
}

bool ServicePages::ApiMode() const { return Api; }

}  // namespace flowkeeper
