// The running service's data as the HTTP pages read it.
#pragma once

#include "service/http/page_source.h"

#include <memory>

namespace flowkeeper {

class TGetIPS;
class TTrafficMonitor;

// Serves the pages from the traffic monitor and the host-name table. Holds
// references only; the service module owns both and outlives the server.
class ServicePages : public PageSource {
 public:
  ServicePages(const TTrafficMonitor& monitor, std::shared_ptr<TGetIPS> names, bool api_mode);

  int HistoryCount() const override;
  std::shared_ptr<const std::string> HistoryEntry(int index) const override;
  std::string RenderTable(int window, bool html_breaks) const override;
  bool HasHostNames() const override;
  std::string RenderHosts() const override;
  bool ApiMode() const override;

 private:
  const TTrafficMonitor& Monitor;
  const std::shared_ptr<TGetIPS> Names;
  const bool Api;
};

}  // namespace flowkeeper
