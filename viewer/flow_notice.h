// What the service says of its flow input: silent or not, and the sentences that say why.
#pragma once

#include "viewer/stale_note.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <string>
#include <vector>

namespace flowlens {

// From the service's "/api/status": whether its flow input is silent (no
// datagram from any of its exporters for a while) and its notes ("No flows
// from 192.168.20.1 since ...", "Flows arrive from 10.0.0.7, which is not in
// FlowExporters"). Empty for a service that reads the accounting table.
struct FlowNotice {
  bool Silent = false;
  QStringList Notes;
};

// Reads the status page's lines; no lines, or no flow input in them, give
// an empty notice.
FlowNotice ReadFlowNotice(const std::optional<std::vector<std::string>>& lines);

// The caption strip's second line: the stale note of the last fetch first,
// else the service's notes on its flows; empty when all is well.
QString CaptionNote(const std::optional<StaleReason>& stale, double since_days, const FlowNotice& flow);

}  // namespace flowlens
