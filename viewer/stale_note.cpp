// The caption strip's note on a table that is no longer current: since when and why.
#include "viewer/stale_note.h"

#include <cmath>

namespace flowlens {

QDateTime DaysToDateTime(double days) {
  const double whole = std::floor(days);
  const auto milliseconds = static_cast<int>(std::llround((days - whole) * 86400000.0));
  return QDateTime(QDate(1899, 12, 30).addDays(static_cast<qint64>(whole)), QTime(0, 0).addMSecs(milliseconds));
}

StaleReason ReasonOf(FetchFailure failure) {
  switch (failure) {
    case FetchFailure::Unreachable:
      return StaleReason::Unreachable;
    case FetchFailure::Timeout:
      return StaleReason::Timeout;
    case FetchFailure::None:
    case FetchFailure::ErrorPage:
      break;
  }
  return StaleReason::ErrorPage;
}

QString StaleNote(double since_days, StaleReason reason) {
  QString why;
  switch (reason) {
    case StaleReason::Unreachable:
      why = QStringLiteral("service unreachable");
      break;
    case StaleReason::ErrorPage:
      why = QStringLiteral("error page");
      break;
    case StaleReason::Timeout:
      why = QStringLiteral("no answer in time");
      break;
  }
  if (since_days <= 0) return QStringLiteral("No data yet - ") + why;
  return QStringLiteral("Last update ") + DaysToDateTime(since_days).toString(QStringLiteral("HH:mm:ss")) + QStringLiteral(" - ") + why;
}

}  // namespace flowlens
