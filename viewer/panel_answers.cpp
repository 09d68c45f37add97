// The service's JSON answers behind a host's panel (/api/hosts, /api/peers, /api/usage), read into figures.
#include "viewer/panel_answers.h"

#include "common/counts.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <map>

namespace flowlens {

namespace {

std::optional<QJsonObject> ObjectOf(const QByteArray& body) {
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(body, &error);
  if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
  return document.object();
}

// A byte count: JSON numbers are doubles, exact up to 2^53 bytes (8 PiB); a
// negative or unreadable one reads as 0, a huge one as the largest.
int64_t Bytes(const QJsonValue& value) {
  const double bytes = value.toDouble();
  if (!(bytes > 0)) return 0;
  return bytes >= 9.2e18 ? INT64_MAX : static_cast<int64_t>(bytes);
}

std::vector<PeerLine> ReadLines(const QJsonArray& lines, bool services) {
  std::vector<PeerLine> read;
  read.reserve(static_cast<size_t>(lines.size()));
  for (const QJsonValue& value : lines) {
    const QJsonObject line = value.toObject();
    PeerLine peer;
    if (services) {
      peer.Label = line.value(QLatin1String("protocol")).toString() + u' ' +
                   QString::number(line.value(QLatin1String("port")).toInt());
      peer.Detail = line.value(QLatin1String("name")).toString();
    } else {
      peer.Label = line.value(QLatin1String("address")).toString();
    }
    peer.Sent = Bytes(line.value(QLatin1String("sent")));
    peer.Received = Bytes(line.value(QLatin1String("received")));
    peer.Error = Bytes(line.value(QLatin1String("error")));
    read.push_back(std::move(peer));
  }
  return read;
}

}  // namespace

std::vector<QString> MacAddresses(const std::vector<HostLine>& hosts, const DeviceTable& devices) {
  std::vector<QString> macs;
  macs.reserve(hosts.size());
  for (const HostLine& host : hosts) {
    const auto device = devices.constFind(QString::fromStdString(host.Address));
    macs.push_back(device == devices.cend() ? QString() : device->Mac);
  }
  return macs;
}

std::optional<DeviceTable> ReadDevices(const QByteArray& body) {
  const std::optional<QJsonObject> answer = ObjectOf(body);
  if (!answer || !answer->value(QLatin1String("hosts")).isArray()) return std::nullopt;
  DeviceTable devices;
  for (const QJsonValue& value : answer->value(QLatin1String("hosts")).toArray()) {
    const QJsonObject host = value.toObject();
    Device device{host.value(QLatin1String("name")).toString(), host.value(QLatin1String("mac")).toString(), {}};
    for (const QJsonValue& address : host.value(QLatin1String("ipv6")).toArray()) device.Ipv6 << address.toString();
    devices.insert(host.value(QLatin1String("address")).toString(), std::move(device));
  }
  return devices;
}

std::optional<PeersAnswer> ReadPeers(const QByteArray& body) {
  const std::optional<QJsonObject> answer = ObjectOf(body);
  if (!answer) return std::nullopt;
  PeersAnswer peers;
  peers.Tracked = answer->value(QLatin1String("tracked")).toBool(true);
  peers.Reason = answer->value(QLatin1String("reason")).toString();
  if (peers.Tracked && !answer->value(QLatin1String("peers")).isArray()) return std::nullopt;
  peers.Window = answer->value(QLatin1String("window")).toString();
  peers.From = QDateTime::fromString(answer->value(QLatin1String("from")).toString(), Qt::ISODate);
  peers.Peers = ReadLines(answer->value(QLatin1String("peers")).toArray(), false);
  peers.Services = ReadLines(answer->value(QLatin1String("services")).toArray(), true);
  return peers;
}

std::optional<HostUsage> ReadHostUsage(const QByteArray& body) {
  const std::optional<QJsonObject> answer = ObjectOf(body);
  if (!answer || !answer->value(QLatin1String("rows")).isArray()) return std::nullopt;
  HostUsage usage;
  usage.From = QDate::fromString(answer->value(QLatin1String("from")).toString(), Qt::ISODate);
  usage.To = QDate::fromString(answer->value(QLatin1String("to")).toString(), Qt::ISODate);
  if (!usage.From.isValid() || !usage.To.isValid() || usage.From > usage.To || usage.From.daysTo(usage.To) > 366) {
    return std::nullopt;
  }
  if (answer->contains(QLatin1String("quota"))) usage.Quota = Bytes(answer->value(QLatin1String("quota")));
  std::map<QDate, HostUsage::Day> days;
  for (QDate day = usage.From; day <= usage.To; day = day.addDays(1)) days[day] = {day, 0, 0};
  for (const QJsonValue& value : answer->value(QLatin1String("rows")).toArray()) {
    const QJsonObject row = value.toObject();
    const auto day = days.find(QDate::fromString(row.value(QLatin1String("period")).toString(), Qt::ISODate));
    if (day == days.end()) continue;
    day->second.Sent = common::AddSaturating(day->second.Sent, Bytes(row.value(QLatin1String("sent"))));
    day->second.Received = common::AddSaturating(day->second.Received, Bytes(row.value(QLatin1String("received"))));
  }
  for (const auto& [date, day] : days) {
    usage.Days.push_back(day);
    usage.Sent = common::AddSaturating(usage.Sent, day.Sent);
    usage.Received = common::AddSaturating(usage.Received, day.Received);
  }
  return usage;
}

QString ErrorReason(const QByteArray& body) {
  const std::optional<QJsonObject> answer = ObjectOf(body);
  return answer ? answer->value(QLatin1String("error")).toString() : QString();
}

}  // namespace flowlens
