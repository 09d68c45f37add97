// The refresh thread of the host-name table.
#include "service/naming/get_ip_trigger.h"

#include "service/naming/get_ips.h"

namespace flowkeeper {

TGetIPTrigger::TGetIPTrigger(TGetIPS& table) : Table(table) {}

TGetIPTrigger::~TGetIPTrigger() {
  if (Thread.joinable()) Thread.join();
}

void TGetIPTrigger::Start() {
  Thread = std::thread([this] {
    try {
      Table.Refresh();
    } catch (...) {
      // An unexpected failure (the log not writable, no memory) ends the refresh quietly.
    }
    Table.FinishRefresh();
  });
}

}  // namespace flowkeeper
