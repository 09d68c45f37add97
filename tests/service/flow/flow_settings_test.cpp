// The flow input's settings: defaults, accepted values and the errors that name the setting.
#include "service/flow/flow_settings.h"

#include <gtest/gtest.h>

#include "tests/support/case_name.h"

#include <map>
#include <string>
#include <vector>

namespace flowkeeper {
namespace {

struct SettingsCase {
  std::string Name;
  std::string Ini;
  std::string Router;
  TrafficSource Source;
  uint16_t Port;
  std::vector<uint32_t> Exporters;
  std::string Error;  // a part of the error's text, or empty when none
  std::map<uint32_t, uint64_t> Sampling = {};
};
void PrintTo(const SettingsCase& c, std::ostream* os) { *os << c.Name; }

class FlowSettingsCases : public testing::TestWithParam<SettingsCase> {};

TEST_P(FlowSettingsCases, ReadOrRefuse) {
  const SettingsCase& c = GetParam();
  const common::IniFile ini = common::IniFile::Parse("[Settings]\n" + c.Ini);
  if (!c.Error.empty()) {
    try {
      FlowSettings::Read(ini, "Settings", c.Router);
      FAIL() << "no error";
    } catch (const std::runtime_error& error) {
      EXPECT_NE(std::string(error.what()).find(c.Error), std::string::npos) << error.what();
    }
    return;
  }
  const FlowSettings settings = FlowSettings::Read(ini, "Settings", c.Router);
  EXPECT_EQ(settings.Source, c.Source);
  EXPECT_EQ(settings.Port, c.Port);
  EXPECT_EQ(settings.Exporters, c.Exporters);
  EXPECT_EQ(settings.Sampling, c.Sampling);
}

const SettingsCase kCases[] = {
    {"AccountingByDefault", "", "192.168.20.1", TrafficSource::Accounting, 2055, {}, ""},
    {"AccountingIgnoresTheFlowSettings", "FlowPort=x\nFlowExporters=y\n", "r", TrafficSource::Accounting, 2055, {}, ""},
    {"FlowExportersDefaultToTheRouterHost", "TrafficSource=flow\n", "192.168.20.1:8080", TrafficSource::Flow, 2055,
     {0xC0A81401}, ""},
    {"FlowPortAndExporterList", "TrafficSource=Flow\nFlowPort=9995\nFlowExporters= 10.0.0.1 , 127.0.0.1\n", "r",
     TrafficSource::Flow, 9995, {0x0A000001, 0x7F000001}, ""},
    {"HexadecimalPortWithDollar", "TrafficSource=Flow\nFlowPort=$807\nFlowExporters=127.0.0.1\n", "r",
     TrafficSource::Flow, 2055, {0x7F000001}, ""},
    {"HexadecimalPortWith0x", "TrafficSource=Flow\nFlowPort=0x26E3\nFlowExporters=127.0.0.1\n", "r",
     TrafficSource::Flow, 9955, {0x7F000001}, ""},
    {"ExporterWithLeadingZeros", "TrafficSource=Flow\nFlowExporters=192.168.020.001\n", "r", TrafficSource::Flow,
     2055, {0xC0A81401}, ""},
    {"UnknownSource", "TrafficSource=NetFlow\n", "r", TrafficSource::Accounting, 0, {}, "TrafficSource"},
    {"PortZero", "TrafficSource=Flow\nFlowPort=0\nFlowExporters=127.0.0.1\n", "r", TrafficSource::Flow, 0, {}, "FlowPort"},
    {"PortTooLarge", "TrafficSource=Flow\nFlowPort=65536\nFlowExporters=127.0.0.1\n", "r", TrafficSource::Flow, 0, {},
     "FlowPort"},
    {"PortNotANumber", "TrafficSource=Flow\nFlowPort=20x\nFlowExporters=127.0.0.1\n", "r", TrafficSource::Flow, 0, {},
     "FlowPort"},
    {"ExporterNotAnAddress", "TrafficSource=Flow\nFlowExporters=127.0.0.1,router.lan\n", "r", TrafficSource::Flow, 0,
     {}, "FlowExporters: \"router.lan\""},
    {"RouterNameIsNoExporterAddress", "TrafficSource=Flow\n", "router.lan", TrafficSource::Flow, 0, {},
     "FlowExporters"},
    {"EmptyExporterList", "TrafficSource=Flow\nFlowExporters= , \n", "r", TrafficSource::Flow, 0, {}, "FlowExporters"},
    {"SamplingStatedPerExporter",
     "TrafficSource=Flow\nFlowExporters=10.0.0.1,127.0.0.1\nFlowSampling= 10.0.0.1 : 100 , 127.0.0.1:1\n", "r",
     TrafficSource::Flow, 2055, {0x0A000001, 0x7F000001}, "", {{0x0A000001, 100}, {0x7F000001, 1}}},
    {"SamplingOfAnAddressThatSendsNoFlows", "TrafficSource=Flow\nFlowExporters=127.0.0.1\nFlowSampling=10.0.0.1:100\n",
     "r", TrafficSource::Flow, 0, {}, "FlowSampling: \"10.0.0.1:100\" names an address that is not in FlowExporters"},
    {"SamplingWithoutInterval", "TrafficSource=Flow\nFlowExporters=127.0.0.1\nFlowSampling=127.0.0.1\n", "r",
     TrafficSource::Flow, 0, {}, "is not ADDRESS:N"},
    {"SamplingIntervalZero", "TrafficSource=Flow\nFlowExporters=127.0.0.1\nFlowSampling=127.0.0.1:0\n", "r",
     TrafficSource::Flow, 0, {}, "an interval from 1 to 1000000"},
    {"SamplingIntervalNotANumber", "TrafficSource=Flow\nFlowExporters=127.0.0.1\nFlowSampling=127.0.0.1:1k\n", "r",
     TrafficSource::Flow, 0, {}, "FlowSampling"},
    {"SamplingNotAnAddress", "TrafficSource=Flow\nFlowExporters=127.0.0.1\nFlowSampling=router:10\n", "r",
     TrafficSource::Flow, 0, {}, "does not start with an IPv4 address"},
};
INSTANTIATE_TEST_SUITE_P(Settings, FlowSettingsCases, testing::ValuesIn(kCases),
                         testsupport::CaseName());

TEST(FlowSilence, DefaultsToTwoMinutesAndRefusesTooShortAWait) {
  const auto read = [](const std::string& line) {
    return FlowSettings::Read(common::IniFile::Parse("[Settings]\nTrafficSource=Flow\nFlowExporters=127.0.0.1\n" + line),
                              "Settings", "r");
  };
  EXPECT_EQ(read("").Silence, std::chrono::seconds(120));
  EXPECT_EQ(read("FlowSilence=600\n").Silence, std::chrono::seconds(600));
  EXPECT_THROW(read("FlowSilence=5\n"), std::runtime_error);
  EXPECT_THROW(read("FlowSilence=soon\n"), std::runtime_error);
}

}  // namespace
}  // namespace flowkeeper
