// The refresh thread of the host-name table.
#include "service/naming/get_ip_trigger.h"

#include <thread>

#include "service/naming/get_ips.h"

namespace flowkeeper {

TGetIPTrigger::TGetIPTrigger(std::shared_ptr<TGetIPS> table) : Table(std::move(table)) {}

void TGetIPTrigger::Start() {
  std::thread([table = Table] {
    try {
      table->Refresh();
    } catch (...) {
      // An unexpected failure (the log not writable, no memory) ends the refresh quietly.
    }
    table->FinishRefresh();
  }).detach();
}

}  // namespace flowkeeper
