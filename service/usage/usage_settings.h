// The usage record's settings: how long days are kept, when billing months begin, the quotas.
#pragma once

#include "common/ini_file.h"
#include "service/usage/quotas.h"

namespace flowkeeper {

struct UsageSettings {
  int UsageDays = 400;  // day rows older than this many days are removed
  int BillingDay = 1;   // billing months begin on this day of each month (1 to 28)
  QuotaTable Quotas;    // section [Quotas]

  // Reads UsageDays and BillingDay from [Settings] and the lines of
  // [Quotas]. Throws std::runtime_error with a sentence naming the setting or
  // the line when a value is out of range or a quota line is bad.
  static UsageSettings Read(const common::IniFile& settings);
};

}  // namespace flowkeeper
