// The usage record's settings.
#include "service/usage/usage_settings.h"

#include <stdexcept>
#include <string>

namespace flowkeeper {

UsageSettings UsageSettings::Read(const common::IniFile& settings) {
  UsageSettings usage;
  usage.UsageDays = settings.ReadInteger("Settings", "UsageDays", usage.UsageDays);
  if (usage.UsageDays < 1 || usage.UsageDays > 36600) {
    throw std::runtime_error("UsageDays must be a number of days from 1 to 36600, not " +
                             std::to_string(usage.UsageDays));
  }
  usage.BillingDay = settings.ReadInteger("Settings", "BillingDay", usage.BillingDay);
  if (usage.BillingDay < 1 || usage.BillingDay > 28) {
    throw std::runtime_error("BillingDay must be a day of the month from 1 to 28, not " +
                             std::to_string(usage.BillingDay));
  }
  usage.Quotas = QuotaTable::Parse(settings.ReadSectionLines("Quotas"));
  return usage;
}

}  // namespace flowkeeper
