// The routers of one service: the main router of [Settings], one per [Router NAME] section, their quotas, and the
// sections that end the start.
#include "service/module/router_settings.h"

#include "service/module/start_plan.h"

#include <gtest/gtest.h>

#include <functional>

namespace flowkeeper {
namespace {

std::vector<RouterSettings> Read(const std::string& ini) { return ReadRouters(common::IniFile::Parse(ini)); }

TEST(RouterSettingsTest, GoodSectionsGiveOneValuePerRouterMainFirst) {
  struct Case {
    const char* Name;
    std::string Ini;
    std::function<void(const std::vector<RouterSettings>&)> Check;
  };
  const Case cases[] = {
      {"no router section: the main router alone, as [Settings] gives it",
       "[Settings]\nMikrotik=127.0.0.1:81\nNetwork=10.0.0.0\nMask=255.0.0.0\n[Quotas]\n*=5G\n",
       [](const std::vector<RouterSettings>& routers) {
         ASSERT_EQ(routers.size(), 1u);
         EXPECT_EQ(routers[0].Name, "main");
         EXPECT_EQ(routers[0].Link.Router, "127.0.0.1:81");
         EXPECT_EQ(routers[0].Networks.at(0).Address, "10.0.0.0");
         EXPECT_EQ(routers[0].Quotas.Find(1), 5000000000);
       }},
      {"left-out keys take their defaults; only the SSH user is the main router's",
       "[Settings]\nRouterName=gateway\nMikrotik=127.0.0.1\nMikrotikSSHUser=admin\nMikrotikSSHPassword=secret\n"
       "MikrotikSSHHostKey=SHA256:main\nClearSchedule=monthly\nNetwork=10.0.0.0\nMask=255.0.0.0\n"
       "[Router branch_2]\nmikrotik = 127.0.0.2:8080\n",
       [](const std::vector<RouterSettings>& routers) {
         ASSERT_EQ(routers.size(), 2u);
         EXPECT_EQ(routers[0].Name, "gateway");
         const RouterSettings& branch = routers[1];
         EXPECT_EQ(branch.Name, "branch_2");
         EXPECT_EQ(branch.Link.Router, "127.0.0.2:8080");
         EXPECT_EQ(branch.Link.User, "admin");
         EXPECT_EQ(branch.Link.Password, "");
         EXPECT_EQ(branch.Link.SshHostKey, "");
         EXPECT_EQ(branch.Link.AccountingPath, "/accounting/ip.cgi");
         EXPECT_EQ(branch.Link.Schedule, ClearSchedule::Monthly);
         EXPECT_EQ(branch.Networks.at(0).Address, "192.168.20.0");
         EXPECT_EQ(branch.Flow.Source, TrafficSource::Accounting);
         EXPECT_TRUE(branch.Quotas.Empty());
       }},
      {"every router key in a section; flow routers share the service's FlowPort",
       "[Settings]\nTrafficSource=Flow\nMikrotik=127.0.0.1\nFlowPort=2100\n"
       "[Router east]\nMikrotik=127.0.0.2\nMikrotikSSHUser=east\nMikrotikSSHPassword=p\nMikrotikSSHPort=2222\n"
       "MikrotikSSHHostKey=SHA256:east\nAccountingPath=/a\nMonitorNXAP=1\nDeleteSuffix=.east\nUppercaseStatic=1\n"
       "TrafficSource=flow\nFlowExporters=127.0.0.3, 127.0.0.4\nFlowSampling=127.0.0.4:10\nFlowSilence=30\n"
       "IPv6Traffic=Apart\nNetwork=10.1.0.0,10.2.0.0\nMask=255.255.0.0,255.255.0.0\n",
       [](const std::vector<RouterSettings>& routers) {
         ASSERT_EQ(routers.size(), 2u);
         const RouterSettings& east = routers[1];
         EXPECT_EQ(east.Link.User, "east");
         EXPECT_EQ(east.Link.SshPort, 2222);
         EXPECT_EQ(east.Link.SshHostKey, "SHA256:east");
         EXPECT_EQ(east.Link.AccountingPath, "/a");
         EXPECT_TRUE(east.Link.MonitorNXAP);
         EXPECT_EQ(east.Link.DeleteSuffix, ".east");
         EXPECT_TRUE(east.Link.UppercaseStatic);
         EXPECT_EQ(east.Flow.Port, 2100);
         EXPECT_EQ(east.Flow.Exporters, (std::vector<uint32_t>{0x7F000003, 0x7F000004}));
         EXPECT_EQ(east.Flow.Sampling.at(0x7F000004), 10u);
         EXPECT_EQ(east.Flow.Silence, std::chrono::seconds(30));
         EXPECT_EQ(east.Ipv6, Ipv6Traffic::Apart);
         EXPECT_EQ(east.Networks.size(), 2u);
         EXPECT_EQ(routers[0].Flow.Exporters, (std::vector<uint32_t>{0x7F000001}));
       }},
      {"an accounting router may share a flow router's address; flows come from it to one router only",
       "[Settings]\nTrafficSource=Flow\nMikrotik=127.0.0.1\n[Router east]\nMikrotik=127.0.0.1:8080\n",
       [](const std::vector<RouterSettings>& routers) { EXPECT_EQ(routers.size(), 2u); }},
      {"quotas by router; [Quotas NAME] in any letter case",
       "[Settings]\nRouterName=gateway\n[Router east]\nMikrotik=127.0.0.2\n[Quotas GATEWAY]\n*=1G\n"
       "[quotas East]\n10.0.0.1=2G\n",
       [](const std::vector<RouterSettings>& routers) {
         EXPECT_EQ(routers[0].Quotas.Find(0x0A000001), 1000000000);
         EXPECT_EQ(routers[1].Quotas.Find(0x0A000001), 2000000000);
         EXPECT_FALSE(routers[1].Quotas.Find(0x0A000002).has_value());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    c.Check(Read(c.Ini));
  }
}

TEST(RouterSettingsTest, BadSectionsAreRefusedWithOneSentence) {
  struct Case {
    const char* Name;
    std::string Ini;
    std::string Error;
  };
  const std::string allowed = "a router name is 1 to 32 letters A to Z, digits, '-' or '_'";
  const Case cases[] = {
      {"RouterName with a blank", "[Settings]\nRouterName=main site\n",
       "The router name \"main site\" (setting RouterName) cannot be used: " + allowed},
      {"RouterName empty", "[Settings]\nRouterName=\n",
       "The router name \"\" (setting RouterName) cannot be used: " + allowed},
      {"a name of 33 characters", "[Router " + std::string(33, 'r') + "]\nMikrotik=127.0.0.2\n",
       "The router name \"" + std::string(33, 'r') + "\" ([Router " + std::string(33, 'r') +
           "]) cannot be used: " + allowed},
      {"a section without a name", "[Router]\nMikrotik=127.0.0.2\n",
       "The router name \"\" ([Router]) cannot be used: " + allowed},
      {"a name with a slash", "[Router east/1]\nMikrotik=127.0.0.2\n",
       "The router name \"east/1\" ([Router east/1]) cannot be used: " + allowed},
      {"a name used twice, letter case aside", "[Router east]\nMikrotik=127.0.0.2\n[Router EAST]\nMikrotik=127.0.0.3\n",
       "The router name \"EAST\" is used twice ([Router east] and [Router EAST]); each router needs a name of its own"},
      {"a section given twice", "[Router east]\nMikrotik=127.0.0.2\n[Router east]\nNetwork=10.0.0.0\n",
       "The router name \"east\" is used twice ([Router east] and [Router east])"},
      {"the main router's name", "[Settings]\nRouterName=gateway\n[Router Gateway]\nMikrotik=127.0.0.2\n",
       "The router name \"Gateway\" is used twice (setting RouterName and [Router Gateway])"},
      {"no Mikrotik", "[Router east]\nNetwork=10.0.0.0\nMask=255.0.0.0\n",
       "[Router east] has no Mikrotik setting: each router section gives its router's address"},
      {"an empty Mikrotik", "[Router east]\nMikrotik=\n", "[Router east] has no Mikrotik setting"},
      {"an empty section", "[Router east]\n[Settings]\nMikrotik=127.0.0.1\n", "[Router east] has no Mikrotik setting"},
      {"a key of the service", "[Router east]\nMikrotik=127.0.0.2\nFlowPort=2056\n",
       "[Router east] holds FlowPort, which is not a setting of a router: a router section holds only Mikrotik, "
       "AccountingPath, MonitorNXAP, MikrotikSSHUser, MikrotikSSHPassword, MikrotikSSHPort, MikrotikSSHHostKey, "
       "DeleteSuffix, UppercaseStatic, TrafficSource, FlowExporters, FlowSampling, FlowSilence, IPv6Traffic, Network, "
       "Mask; every other setting belongs to the whole service, in [Settings]"},
      {"a misspelt key", "[Router east]\nMikrotk=127.0.0.2\nMikrotik=127.0.0.2\n",
       "[Router east] holds Mikrotk, which is not a setting of a router"},
      {"the router's name inside", "[Router east]\nMikrotik=127.0.0.2\nRouterName=west\n",
       "[Router east] holds RouterName, which is not a setting of a router"},
      {"a line without =", "[Router east]\nMikrotik=127.0.0.2\nNetwork 10.0.0.0\n",
       "[Router east] holds the line \"Network 10.0.0.0\", which is not KEY=VALUE"},
      {"two flow routers, one exporter address",
       "[Settings]\nTrafficSource=Flow\nMikrotik=127.0.0.1\n[Router east]\nMikrotik=127.0.0.2\nTrafficSource=Flow\n"
       "FlowExporters=127.0.0.9,127.0.0.1\n",
       "The routers main and east both take the flows sent from 127.0.0.1 (FlowExporters, else the address in "
       "Mikrotik); each exporter address belongs to one router"},
      {"two flow routers at one Mikrotik address",
       "[Router east]\nMikrotik=127.0.0.2:80\nTrafficSource=Flow\n[Router west]\nMikrotik=127.0.0.2:8080\n"
       "TrafficSource=Flow\n",
       "The routers east and west both take the flows sent from 127.0.0.2"},
      {"a bad network in a router section", "[Router east]\nMikrotik=127.0.0.2\nNetwork=10.0.0\nMask=255.0.0.0\n",
       "[Router east]: The setting Network holds \"10.0.0\", which is not an address like 192.168.20.0"},
      {"network and mask lists of different lengths", "[Router east]\nMikrotik=127.0.0.2\nNetwork=10.0.0.0,10.1.0.0\n",
       "[Router east]: Invalid network and mask setup"},
      {"a bad SSH port in a router section", "[Router east]\nMikrotik=127.0.0.2\nMikrotikSSHPort=0\n",
       "[Router east]: MikrotikSSHPort must be a TCP port from 1 to 65535, not \"0\""},
      {"a bad traffic source in a router section", "[Router east]\nMikrotik=127.0.0.2\nTrafficSource=Netflow\n",
       "[Router east]: TrafficSource \"Netflow\" is neither Accounting nor Flow"},
      {"a flow router whose Mikrotik is no address", "[Router east]\nMikrotik=router.lan\nTrafficSource=Flow\n",
       "[Router east]: FlowExporters: \"router.lan\" is not an IPv4 address"},
      {"quotas of no router", "[Router east]\nMikrotik=127.0.0.2\n[Quotas west]\n*=1G\n",
       "[Quotas west] gives quotas to the router west, which is not set up: there is no [Router west] section, and "
       "the main router (RouterName) is main"},
      {"the main router's quotas twice", "[Quotas]\n*=1G\n[Quotas main]\n*=2G\n",
       "The quotas of the router main are given in two sections, [Quotas] and [Quotas main]; keep one of them"},
      {"a bad quota line of a router", "[Router east]\nMikrotik=127.0.0.2\n[Quotas east]\nlaptop=5G\n",
       "The quota line \"laptop=5G\" in [Quotas east] cannot be used: \"laptop\" is not an IPv4 address or *"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    try {
      Read(c.Ini);
      ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(std::string(error.what()).substr(0, c.Error.size()), c.Error);
    }
  }
}

// A bad network list in a router section names the section in the log line too, with the lists as notes.
TEST(RouterSettingsTest, ASettingErrorOfARouterSectionKeepsItsNotes) {
  try {
    Read("[Router east]\nMikrotik=127.0.0.2\nNetwork=10.0.0.0,10.1.0.0\n");
    ADD_FAILURE() << "accepted";
  } catch (const SettingError& error) {
    EXPECT_EQ(error.Logged,
              "[Router east]: Network and mask must have same number of values! They must be separated by commas");
    EXPECT_EQ(error.Notes, (std::vector<std::string>{"Network = 10.0.0.0,10.1.0.0", "Mask = 255.255.252.0"}));
  }
}

// The start plan's usage settings are the main router's; its flow and IPv6 settings are read from [Settings].
TEST(StartPlanTest, TheMainRoutersUsageAndFlowAreItsRouterValues) {
  const StartPlan plan = ReadStartPlan(common::IniFile::Parse(
      "[Settings]\nRouterName=gateway\nMikrotik=127.0.0.1\nTrafficSource=Flow\nIPv6Traffic=Apart\nBillingDay=5\n"
      "[Router east]\nMikrotik=127.0.0.2\n[Quotas gateway]\n*=3G\n"));
  ASSERT_EQ(plan.Routers.size(), 2u);
  EXPECT_EQ(plan.Usage.Router, "gateway");
  EXPECT_EQ(plan.Usage.MainRouter, "gateway");
  EXPECT_EQ(plan.Usage.BillingDay, 5);
  EXPECT_EQ(plan.Usage.Quotas.Find(1), 3000000000);
  const RouterSettings& main = plan.Routers.front();
  EXPECT_EQ(main.Flow.Source, TrafficSource::Flow);
  EXPECT_EQ(main.Flow.Exporters, (std::vector<uint32_t>{0x7F000001}));
  EXPECT_EQ(main.Ipv6, Ipv6Traffic::Apart);
}

}  // namespace
}  // namespace flowkeeper
