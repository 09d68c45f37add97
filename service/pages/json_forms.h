// The JSON forms of the service's data, serialised by Boost.JSON.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "service/pages/status_figures.h"
#include "service/naming/host_devices.h"
#include "service/naming/host_names.h"
#include "service/traffic/sniff.h"
#include "service/traffic/snapshot.h"

namespace flowkeeper {

// `time` in RFC 3339 form in UTC, whole seconds: "2026-12-15T10:00:01Z".
std::string Rfc3339(WallTime time);

// {"version":..., "traffic_source":..., ...} as the status page shows it.
std::string StatusJson(const StatusFigures& status);

// {"seq":..,"time":..,"window":..,"hosts":[{"address","name","send_speed",...,"mac","ipv6"}]}:
// the table `rows` at snapshot `newest` (null: seq 0, time null), names from `names`, the MAC
// address ("" when unknown) and credited IPv6 addresses ([] when none) from `devices`.
std::string HostsJson(const Snapshot* newest, int window, const std::vector<HostRow>& rows, const HostNames& names,
                      const HostDevices& devices);

// {"seq":..,"time":..,"hosts":[{"address","send_speed","recv_speed","send_total","recv_total"}]}
// read from the snapshot's table text (lines after the header, "<BR />" cut off).
std::string SnapshotJson(const Snapshot& snapshot);

// {"192.168.20.15":"laptop",...}: the names of the addresses that `snapshots` list.
std::string NamesJson(const std::vector<std::shared_ptr<const Snapshot>>& snapshots, const HostNames& names);

}  // namespace flowkeeper
