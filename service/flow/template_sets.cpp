// Reads template and options template sets (NetFlow v9 and IPFIX) into the exporter table.
#include "service/flow/template_sets.h"

#include <utility>

#include "service/flow/byte_reader.h"

namespace flowkeeper {
namespace {

constexpr uint16_t kEnterpriseBit = 0x8000;
constexpr uint16_t kFirstDataSetId = 256;

// Reads `count` field specifiers; IPFIX ones may carry an enterprise number.
bool ReadFields(ByteReader& reader, size_t count, bool ipfix, bool scope, FlowTemplate& out) {
  for (size_t i = 0; i < count; ++i) {
    FieldSpec field;
    field.Id = reader.U16();
    field.Length = reader.U16();
    field.Scope = scope;
    if (ipfix && (field.Id & kEnterpriseBit) != 0) {
      field.Id = static_cast<uint16_t>(field.Id & ~kEnterpriseBit);
      field.Enterprise = reader.U32();
    }
    if (reader.Failed()) return false;
    const bool variable = ipfix && field.Length == FieldSpec::kVariableLength;
    out.MinLength += variable ? 1 : field.Length;
    out.Fields.push_back(field);
  }
  return true;
}

// One template record; `withdrawn` is set for an IPFIX withdrawal (no fields).
const char* ReadOne(ByteReader& reader, TemplateSetKind kind, uint16_t& id, FlowTemplate& out, bool& withdrawn) {
  const bool ipfix = kind == TemplateSetKind::IpfixTemplate || kind == TemplateSetKind::IpfixOptions;
  id = reader.U16();
  size_t fields = 0;
  size_t scope_fields = 0;
  if (kind == TemplateSetKind::V9Options) {
    const uint16_t scope_bytes = reader.U16();
    const uint16_t option_bytes = reader.U16();
    if (scope_bytes % 4 != 0 || option_bytes % 4 != 0) return "options template lengths are not whole fields";
    scope_fields = scope_bytes / 4u;
    fields = scope_fields + option_bytes / 4u;
  } else {
    fields = reader.U16();
    withdrawn = ipfix && fields == 0;
    if (kind == TemplateSetKind::IpfixOptions && !withdrawn) {
      scope_fields = reader.U16();
      if (scope_fields == 0 || scope_fields > fields) return "options template has a bad scope field count";
    }
  }
  if (reader.Failed()) return "template record is truncated";
  if (withdrawn) return nullptr;
  if (fields == 0) return "template has no fields";
  if (fields > ExporterTable::kMaxFieldsPerTemplate) return "template has too many fields";
  out.Options = kind == TemplateSetKind::V9Options || kind == TemplateSetKind::IpfixOptions;
  if (!ReadFields(reader, scope_fields, ipfix, true, out) ||
      !ReadFields(reader, fields - scope_fields, ipfix, false, out)) {
    return "template record is truncated";
  }
  if (out.MinLength == 0) return "template describes empty records";
  return nullptr;
}

}  // namespace

const char* ReadTemplateSet(std::span<const uint8_t> body, TemplateSetKind kind, uint32_t exporter,
                            ExporterTable& table, DomainState& domain, DatagramResult& result) {
  const bool options = kind == TemplateSetKind::V9Options || kind == TemplateSetKind::IpfixOptions;
  const uint16_t set_id = kind == TemplateSetKind::IpfixTemplate ? 2 : 3;
  ByteReader reader(body);
  // The smallest template record is 4 bytes (an IPFIX withdrawal); fewer are padding.
  while (reader.Left() >= 4) {
    uint16_t id = 0;
    FlowTemplate flow_template;
    bool withdrawn = false;
    if (const char* problem = ReadOne(reader, kind, id, flow_template, withdrawn)) return problem;
    const bool withdraw_all = withdrawn && id == set_id;
    if (id < kFirstDataSetId && !withdraw_all) return "template ID is below 256";
    if (withdrawn) {
      table.Withdraw(exporter, domain, id, withdraw_all, options);
    } else {
      table.StoreTemplate(exporter, domain, id, std::move(flow_template), result);
    }
  }
  return nullptr;
}

}  // namespace flowkeeper
