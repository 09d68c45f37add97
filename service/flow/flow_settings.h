// The flow input's settings: TrafficSource, FlowPort, FlowExporters, FlowSampling, FlowSilence.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string_view>
#include <vector>

#include "common/ini_file.h"

namespace flowkeeper {

enum class TrafficSource { Accounting, Flow };

struct FlowSettings {
  static constexpr uint16_t kDefaultPort = 2055;
  static constexpr std::chrono::seconds kDefaultSilence{120};

  TrafficSource Source = TrafficSource::Accounting;
  uint16_t Port = kDefaultPort;
  std::vector<uint32_t> Exporters;  // IPv4 addresses allowed to send
  std::map<uint32_t, uint64_t> Sampling;  // stated sampling intervals by exporter
  std::chrono::seconds Silence = kDefaultSilence;  // stale after this long without a datagram from any exporter

  // Reads TrafficSource ("Accounting" or "Flow", any letter case), FlowPort
  // (1 to 65535), FlowExporters (comma-separated IPv4 addresses; by default
  // the host part of `router`, the Mikrotik setting, without its ":port"),
  // FlowSampling (comma-separated "ADDRESS:N": exporter ADDRESS, one of
  // FlowExporters, counts 1 packet in N, N from 1 to kMaxPlausibleInterval)
  // and FlowSilence (10 to 86400 seconds). Throws std::runtime_error naming
  // the setting at a bad value; the Flow* keys are read only when
  // TrafficSource is Flow.
  static FlowSettings Read(const common::IniFile& ini, std::string_view section, std::string_view router);
  // FlowPort of `section`, checked as Read checks it.
  static uint16_t ReadPort(const common::IniFile& ini, std::string_view section);
};

}  // namespace flowkeeper
