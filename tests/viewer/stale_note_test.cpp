// The caption strip's note on a stale table: since when and why.
#include "viewer/stale_note.h"

#include <gtest/gtest.h>

namespace flowlens {
namespace {

TEST(StaleNoteTest, SaysSinceWhenAndWhy) {
  struct Case {
    const char* Name;
    double Since;
    FetchFailure Failure;
    const char* Note;
  };
  const Case cases[] = {
      {"refused connection", 46000.5, FetchFailure::Unreachable, "Last update 12:00:00 - service unreachable"},
      {"status 500", 46000.75, FetchFailure::ErrorPage, "Last update 18:00:00 - error page"},
      {"an answer that is no table", 46000.0, FetchFailure::None, "Last update 00:00:00 - error page"},
      {"silence", 46000.5 + 13.0 / 86400, FetchFailure::Timeout, "Last update 12:00:13 - no answer in time"},
      {"never a table", 0, FetchFailure::Unreachable, "No data yet - service unreachable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(StaleNote(c.Since, ReasonOf(c.Failure)), c.Note);
  }
  EXPECT_EQ(DaysToDateTime(46000.5), QDateTime(QDate(2025, 12, 9), QTime(12, 0)));
}

}  // namespace
}  // namespace flowlens
