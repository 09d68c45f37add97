// Reads the start's settings in one go.
#include "service/module/start_plan.h"

namespace flowkeeper {

StartPlan ReadStartPlan(const common::IniFile& file, std::string_view router) {
  StartPlan plan;
  plan.Start = StartSettings::Read(file);
  plan.Usage = UsageSettings::Read(file);
  plan.Flow = FlowSettings::Read(file, kSettingsSection, router);
  if (plan.Flow.Source == TrafficSource::Flow) plan.Ipv6 = ReadIpv6Traffic(file);
  plan.Access = AccessSettings::Read(file);
  return plan;
}

}  // namespace flowkeeper
