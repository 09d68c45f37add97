// Per-exporter decoding state: templates, sampling interval and sequence per observation domain.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace flowkeeper {

// One field of a template. Length kVariableLength marks an IPFIX
// variable-length field; Scope marks an options template's scope fields,
// whose type numbers are not information elements.
struct FieldSpec {
  static constexpr uint16_t kVariableLength = 0xFFFF;
  uint16_t Id = 0;
  uint16_t Length = 0;
  uint32_t Enterprise = 0;  // 0 for the standard information elements
  bool Scope = false;
};

// A data or options template. MinLength is the smallest record it
// describes (variable-length fields count their one length byte); never 0.
struct FlowTemplate {
  std::vector<FieldSpec> Fields;
  size_t MinLength = 0;
  bool Options = false;
};

// The state of one observation domain (IPFIX) or source ID (NetFlow v9) or
// engine (NetFlow v5) of one exporter.
struct DomainState {
  std::unordered_map<uint16_t, FlowTemplate> Templates;
  uint64_t SamplingInterval = 1;  // from options data; 1 = every packet
  bool HasSequence = false;
  uint32_t NextSequence = 0;      // the sequence number the next message should carry
};

// Every exporter's domains, keyed by the exporter's IPv4 address and by
// the protocol version with the domain number. The caps bound the memory a
// hostile or broken exporter can take; over a cap nothing new is stored
// and the caller drops what needed it. Not thread-safe: one decoder owns it.
class ExporterTable {
 public:
  static constexpr size_t kMaxExporters = 64;
  static constexpr size_t kMaxDomainsPerExporter = 16;
  static constexpr size_t kMaxTemplatesPerExporter = 256;
  static constexpr size_t kMaxFieldsPerTemplate = 128;

  // The domain's state, made when first seen; null over a cap.
  DomainState* Domain(uint32_t exporter, uint16_t version, uint32_t domain);
  // Stores or replaces template `id`; false (and nothing stored) when the
  // exporter already holds kMaxTemplatesPerExporter others.
  bool StoreTemplate(uint32_t exporter, DomainState& domain, uint16_t id, FlowTemplate flow_template);
  // Withdraws template `id`, or every template of the kind when `all`.
  void Withdraw(uint32_t exporter, DomainState& domain, uint16_t id, bool all, bool options);
  size_t ExporterCount() const { return Exporters.size(); }

 private:
  struct Exporter {
    std::unordered_map<uint64_t, DomainState> Domains;
    size_t TemplateCount = 0;
  };
  std::unordered_map<uint32_t, Exporter> Exporters;
};

}  // namespace flowkeeper
