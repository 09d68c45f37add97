// Reads the start's settings in one go.
#include "service/module/start_plan.h"

namespace flowkeeper {

StartPlan ReadStartPlan(const common::IniFile& file) {
  StartPlan plan;
  plan.Start = StartSettings::Read(file);
  plan.Usage = UsageSettings::Read(file);
  plan.Routers = ReadRouters(file);
  const RouterSettings& main = plan.Routers.front();
  plan.Usage.Router = main.Name;
  plan.Usage.MainRouter = main.Name;
  plan.Usage.Quotas = main.Quotas;
  plan.Access = AccessSettings::Read(file);
  return plan;
}

}  // namespace flowkeeper
