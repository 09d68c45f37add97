// The service's JSON answers behind a host's panel (/api/hosts, /api/peers, /api/usage), read into figures.
#pragma once

#include "viewer/host_table.h"

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QHash>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

namespace flowlens {

// What "/api/hosts" knows of a host's device.
struct Device {
  QString Name;      // the service's name for the host; empty when unknown
  QString Mac;       // empty when unknown
  QStringList Ipv6;  // the IPv6 addresses credited to the host
};

// Devices by dotted IPv4 address.
using DeviceTable = QHash<QString, Device>;

// One line of a peers or services list: what the host sent to it and
// received from it, and by how much both may be over (the list's error).
struct PeerLine {
  QString Label;   // the peer's address, or "tcp 443"
  QString Detail;  // a service's port name ("https"); empty for peers and unnamed ports
  int64_t Sent = 0;
  int64_t Received = 0;
  int64_t Error = 0;
};

// An "/api/peers" answer. A host the service does not track (beyond its
// tracking limit) has Tracked false and the service's reason.
struct PeersAnswer {
  QString Window;  // "100s" or "today"
  QDateTime From;  // the window's start (UTC)
  bool Tracked = true;
  QString Reason;
  std::vector<PeerLine> Peers;
  std::vector<PeerLine> Services;
};

// One host's bytes per day of the billing month ("/api/usage?by=day&address=A").
struct HostUsage {
  QDate From;  // the billing month's first day
  QDate To;    // today
  std::optional<int64_t> Quota;  // bytes (sent + received) allowed in a billing month
  struct Day {
    QDate Date;
    int64_t Sent = 0;
    int64_t Received = 0;
  };
  std::vector<Day> Days;  // every day of From..To, days without bytes at 0
  int64_t Sent = 0;       // the month so far
  int64_t Received = 0;
};

// The MAC address of each of `hosts` by index; empty where unknown.
std::vector<QString> MacAddresses(const std::vector<HostLine>& hosts, const DeviceTable& devices);

// Each reader gives nothing when the body is not the JSON it expects.
std::optional<DeviceTable> ReadDevices(const QByteArray& body);
std::optional<PeersAnswer> ReadPeers(const QByteArray& body);
std::optional<HostUsage> ReadHostUsage(const QByteArray& body);

// The reason of an error answer ({"error":"..."}); empty when the body has none.
QString ErrorReason(const QByteArray& body);

}  // namespace flowlens
