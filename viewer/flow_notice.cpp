// What the service says of its flow input, read from its status page.
#include "viewer/flow_notice.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace flowlens {

FlowNotice ReadFlowNotice(const std::optional<std::vector<std::string>>& lines) {
  FlowNotice notice;
  if (!lines) return notice;
  QByteArray text;
  for (const std::string& line : *lines) text.append(line.data(), static_cast<qsizetype>(line.size()));
  const QJsonObject input = QJsonDocument::fromJson(text).object().value(QStringLiteral("flow_input")).toObject();
  notice.Silent = input.value(QStringLiteral("silent")).toBool();
  for (const QJsonValue note : input.value(QStringLiteral("notes")).toArray()) notice.Notes.push_back(note.toString());
  return notice;
}

QString CaptionNote(const std::optional<StaleReason>& stale, double since_days, const FlowNotice& flow) {
  if (stale) return StaleNote(since_days, *stale);
  return flow.Notes.join(QStringLiteral(" - "));
}

}  // namespace flowlens
