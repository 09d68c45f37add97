// The caption strip's note on a table that is no longer current: since when and why.
#pragma once

#include "viewer/service_client.h"

#include <QDateTime>
#include <QString>

namespace flowlens {

// Days since 1899-12-30 00:00 local time (common/days.h) as a local date-time.
QDateTime DaysToDateTime(double days);

// Why the last tick brought no table.
enum class StaleReason { Unreachable, ErrorPage, Timeout };

// From the fetch failure, or ErrorPage for an answer that is no table.
StaleReason ReasonOf(FetchFailure failure);

// "Last update hh:mm:ss - service unreachable" (or "- error page", "- no
// answer in time"); `since_days` is the time of the last good table, 0 when
// there was none, which gives "No data yet - ...".
QString StaleNote(double since_days, StaleReason reason);

}  // namespace flowlens
