// The weekly or monthly clearing of the totals: when the save tick clears them.
#pragma once

#include "common/days.h"

namespace flowkeeper {

enum class ClearSchedule { Weekly, Monthly };

struct ClearingStep {
  bool Clear = false;  // clear the totals at this save
  int LastDay = 0;     // the mark the next save compares with
};

// The save tick's decision, from the mark that the previous save left
// (0 before the first save of a run) and today's date. Weekly: the mark is
// the day of the week, and the totals clear when a Sunday mark meets a Monday.
// Monthly: the mark is the day of the month, and the totals clear on the 1st
// when the previous save was on a later day. A run's first save never clears,
// as its mark is 0.
ClearingStep NextClearing(int last_day, const common::LocalDate& today, ClearSchedule schedule);

}  // namespace flowkeeper
