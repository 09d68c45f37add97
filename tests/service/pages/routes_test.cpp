// One router's pages mounted under a prefix serve there what they serve at the top.
#include "service/pages/routes.h"

#include <gtest/gtest.h>

#include <string>

#include "service/http/answer.h"
#include "tests/service/pages/fake_page_source.h"

namespace flowkeeper {
namespace {

TEST(RouterPagesTest, UnderAPrefixTheSamePagesGiveTheSameBytes) {
  FakePageSource source;
  source.AddSnapshot("IP,SendSpeed,RecvSpeed,SendTotal,RecvTotal<BR />\r192.168.20.15,1,2,3,4<BR />\r");
  source.AddSnapshot("IP,SendSpeed,RecvSpeed,SendTotal,RecvTotal<BR />\r192.168.20.15,5,6,7,8<BR />\r");
  source.Table = {{0xC0A8140F, 5, 6, 7, 8}};
  source.NameList = {{"192.168.20.15", "laptop"}};
  source.NamesConfigured = true;
  source.Figures.Version = "1.0.0";
  RouteTable routes;
  MountRouterPages(routes, RouterPages{source}, "");
  MountRouterPages(routes, RouterPages{source}, "/router/north");
  MountServicePages(routes, source);
  const char* targets[] = {"/",
                           "/historysize",
                           "/history",
                           "/ip",
                           "/average/3",
                           "/average/x",
                           "/api/status",
                           "/api/hosts?window=2",
                           "/api/hosts?window=x",
                           "/api/history?since=1",
                           "/api/history",
                           "/api/usage?by=day",
                           "/api/peers?address=192.168.20.15",
                           "/api/nothing",
                           "/metrics"};
  for (const std::string target : targets) {
    SCOPED_TRACE(target);
    const Answer top = MakeAnswer(target, "deflate", routes);
    const Answer mounted = MakeAnswer("/router/north" + target, "deflate", routes);
    EXPECT_EQ(AnswerHead(mounted, true), AnswerHead(top, true));
    EXPECT_EQ(mounted.Body.ToString(), top.Body.ToString());
    EXPECT_EQ(routes.IsExpensive("/router/north" + target), routes.IsExpensive(target));
  }
  // The mount's own paths only: what lies beside them is the service's not-found page.
  EXPECT_NE(MakeAnswer("/router/north/nothing", "", routes).Body.ToString().find("'/router/north/nothing' not found"),
            std::string::npos);
  EXPECT_NE(MakeAnswer("/router/northern/", "", routes).Body.ToString().find("not found"), std::string::npos);
}

TEST(RouterPagesTest, ARouterIsMountedOncePerPrefix) {
  FakePageSource source;
  RouteTable routes;
  MountRouterPages(routes, RouterPages{source}, "/router/north");
  EXPECT_THROW(MountRouterPages(routes, RouterPages{source}, "/router/north"), std::logic_error);
}

}  // namespace
}  // namespace flowkeeper
