// The usage record's settings: how long days are kept, when billing months begin, whose hosts, their quotas.
#pragma once

#include "common/ini_file.h"
#include "service/settings_section.h"
#include "service/usage/quotas.h"

#include <string>

namespace flowkeeper {

struct UsageSettings {
  int UsageDays = 400;  // day rows older than this many days are removed
  int BillingDay = 1;   // billing months begin on this day of each month (1 to 28)
  std::string Router{kDefaultRouterName};      // the router whose hosts are recorded
  std::string MainRouter{kDefaultRouterName};  // RouterName: a usage file kept for one router holds its hosts
  QuotaTable Quotas;                           // the router's quotas

  // Reads UsageDays and BillingDay from [Settings], which hold for every
  // router; Router, MainRouter and Quotas keep their defaults (the routers'
  // settings give them). Throws std::runtime_error with a sentence naming the
  // setting when a value is out of range.
  static UsageSettings Read(const common::IniFile& settings);
};

}  // namespace flowkeeper
