// Template and options template sets of NetFlow v9 and IPFIX: learning, refreshing, withdrawing.
#pragma once

#include <cstdint>
#include <span>

#include "service/flow/exporter_table.h"
#include "service/flow/flow_record.h"

namespace flowkeeper {

enum class TemplateSetKind { V9Template, V9Options, IpfixTemplate, IpfixOptions };

// Reads the body of one template set (the bytes after its 4-byte set
// header) and stores each template in `domain` of `exporter`, replacing one
// of the same ID; an IPFIX record with no fields withdraws its template (or
// every template of the set's kind when its ID is the set's ID). Bytes
// after the last record that are too few for another one are padding.
// Returns a problem text when the set is malformed (templates stored before
// the fault stay); counts templates evicted to make room in `result`.
const char* ReadTemplateSet(std::span<const uint8_t> body, TemplateSetKind kind, uint32_t exporter,
                            ExporterTable& table, DomainState& domain, DatagramResult& result);

}  // namespace flowkeeper
