// The usage record's settings.
#include "service/usage/usage_settings.h"

namespace flowkeeper {

UsageSettings UsageSettings::Read(const common::IniFile& settings) {
  UsageSettings usage;
  usage.UsageDays = settings.ReadNumber(kSettingsSection, "UsageDays", usage.UsageDays, {1, 36600, "a number of days"});
  usage.BillingDay =
      settings.ReadNumber(kSettingsSection, "BillingDay", usage.BillingDay, {1, 28, "a day of the month"});
  return usage;
}

}  // namespace flowkeeper
