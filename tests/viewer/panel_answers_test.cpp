// The service's JSON answers behind a host's panel, read into figures; the settings line the window writes.
#include "viewer/panel_answers.h"
#include "viewer/viewer_settings.h"

#include <gtest/gtest.h>

namespace flowlens {
namespace {

TEST(PanelAnswersTest, PeersAndServices) {
  const std::optional<PeersAnswer> answer = ReadPeers(R"({"address":"192.168.20.15","window":"today",
      "from":"2026-12-17T00:00:00Z","to":"2026-12-17T10:00:00Z",
      "peers":[{"address":"93.184.216.34","sent":120000,"received":3000000,"error":7}],
      "services":[{"protocol":"tcp","port":443,"name":"https","sent":5,"received":6,"error":0},
                  {"protocol":"udp","port":40000,"name":"","sent":1,"received":2,"error":0}]})");
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->Tracked);
  EXPECT_EQ(answer->Window, "today");
  EXPECT_EQ(answer->From, QDateTime(QDate(2026, 12, 17), QTime(0, 0), Qt::UTC));
  ASSERT_EQ(answer->Peers.size(), 1u);
  EXPECT_EQ(answer->Peers[0].Label, "93.184.216.34");
  EXPECT_EQ(answer->Peers[0].Sent, 120000);
  EXPECT_EQ(answer->Peers[0].Received, 3000000);
  EXPECT_EQ(answer->Peers[0].Error, 7);
  ASSERT_EQ(answer->Services.size(), 2u);
  EXPECT_EQ(answer->Services[0].Label, "tcp 443");
  EXPECT_EQ(answer->Services[0].Detail, "https");
  EXPECT_EQ(answer->Services[1].Label, "udp 40000");
  EXPECT_EQ(answer->Services[1].Detail, "");
}

TEST(PanelAnswersTest, UntrackedHostsAndAnswersThatAreNone) {
  const std::optional<PeersAnswer> untracked =
      ReadPeers(R"({"address":"10.0.0.9","tracked":false,"reason":"beyond the 4096 hosts tracked"})");
  ASSERT_TRUE(untracked);
  EXPECT_FALSE(untracked->Tracked);
  EXPECT_EQ(untracked->Reason, "beyond the 4096 hosts tracked");
  struct Case {
    const char* Name;
    QByteArray Body;
  };
  const Case cases[] = {
      {"an HTML error page", "<html>Internal error</html>"},
      {"a JSON list", "[1,2]"},
      {"no peers list", R"({"window":"100s"})"},
      {"cut short", R"({"window":"100s","peers":[)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_FALSE(ReadPeers(c.Body));
    EXPECT_FALSE(ReadHostUsage(c.Body));
    EXPECT_FALSE(ReadDevices(c.Body));
  }
  EXPECT_EQ(ErrorReason(R"({"error":"peers and services come from flows"})"), "peers and services come from flows");
  EXPECT_EQ(ErrorReason("not here"), "");
}

TEST(PanelAnswersTest, UsageFillsEveryDayOfTheMonthSoFar) {
  const std::optional<HostUsage> usage = ReadHostUsage(R"({"by":"day","from":"2026-12-01","to":"2026-12-04",
      "billing_day":1,"quota":50000000000,"rows":[
      {"address":"192.168.20.15","name":"","period":"2026-12-02","sent":10,"received":20},
      {"address":"192.168.20.15","name":"","period":"2026-12-04","sent":1,"received":-5},
      {"address":"192.168.20.15","name":"","period":"2026-11-30","sent":1000,"received":1000}]})");
  ASSERT_TRUE(usage);
  EXPECT_EQ(usage->From, QDate(2026, 12, 1));
  EXPECT_EQ(usage->Quota, 50000000000);
  ASSERT_EQ(usage->Days.size(), 4u);
  EXPECT_EQ(usage->Days[0].Date, QDate(2026, 12, 1));
  EXPECT_EQ(usage->Days[0].Sent + usage->Days[0].Received, 0);
  EXPECT_EQ(usage->Days[1].Sent, 10);
  EXPECT_EQ(usage->Days[1].Received, 20);
  EXPECT_EQ(usage->Days[3].Received, 0) << "a negative count reads as nothing";
  EXPECT_EQ(usage->Sent, 11) << "a row outside the month is left out";
  EXPECT_EQ(usage->Received, 20);
  EXPECT_FALSE(ReadHostUsage(R"({"from":"2026-12-01","to":"2026-12-15","rows":[]})")->Quota);
  EXPECT_FALSE(ReadHostUsage(R"({"from":"2026-12-05","to":"2026-12-01","rows":[]})")) << "from after to";
  EXPECT_FALSE(ReadHostUsage(R"({"from":"1900-01-01","to":"2026-12-01","rows":[]})")) << "more than a year of days";
}

TEST(PanelAnswersTest, DevicesByAddress) {
  const std::optional<DeviceTable> devices = ReadDevices(R"({"seq":3,"hosts":[
      {"address":"192.168.20.15","name":"laptop","mac":"00:11:22:33:44:55","ipv6":["2001:db8::15","fe80::15"]},
      {"address":"192.168.20.16","name":"","mac":"","ipv6":[]}]})");
  ASSERT_TRUE(devices);
  EXPECT_EQ(devices->value("192.168.20.15").Mac, "00:11:22:33:44:55");
  EXPECT_EQ(devices->value("192.168.20.15").Ipv6, QStringList({"2001:db8::15", "fe80::15"}));
  EXPECT_EQ(devices->value("192.168.20.15").Name, "laptop");
  HostLine known;
  known.Address = "192.168.20.15";
  HostLine unknown;
  unknown.Address = "192.168.20.99";
  EXPECT_EQ(MacAddresses({known, unknown}, *devices), std::vector<QString>({"00:11:22:33:44:55", ""}));
}

TEST(ViewerSettingsTest, WithSettingChangesOneLineOnly) {
  struct Case {
    const char* Name;
    const char* Text;
    const char* Written;
  };
  const Case cases[] = {
      {"empty file", "", "[Settings]\r\nMacColumn=1\r\n"},
      {"key replaced, case and blanks aside", "[settings]\r\nFlowkeeper=127.0.0.1\r\n maccolumn = 0\r\n; note\r\n",
       "[settings]\r\nFlowkeeper=127.0.0.1\r\nMacColumn=1\r\n; note\r\n"},
      {"added after the section's last line", "[Settings]\r\nFlowkeeper=h\r\n\r\n[Other]\r\nMacColumn=0\r\n",
       "[Settings]\r\nFlowkeeper=h\r\nMacColumn=1\r\n\r\n[Other]\r\nMacColumn=0\r\n"},
      {"section added, LF line ends kept", "[Other]\nx=1", "[Other]\nx=1\n[Settings]\nMacColumn=1\n"},
      {"last line without a line end", "[Settings]\r\nFlowkeeper=h", "[Settings]\r\nFlowkeeper=h\r\nMacColumn=1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(WithSetting(c.Text, "Settings", "MacColumn", "1"), c.Written);
  }
}

}  // namespace
}  // namespace flowlens
