// The route table: exact paths before prefixes, the longest prefix first, the fallback, mounts and costs.
#include "service/http/route_table.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace flowkeeper {
namespace {

// A handler whose page names it and the path it was given.
RouteHandler Named(std::string name) {
  return [name](const RouteRequest& request) {
    Page page;
    page.AddOwned(name + ":" + std::string(request.Path));
    return page;
  };
}

class RouteTableTest : public testing::Test {
 protected:
  RouteTableTest() {
    Routes.Add("", "/a", Named("exact"), [](const RouteRequest& request) { return request.Target.ends_with("?big"); });
    Routes.AddPrefix("", "/a/", Named("short"));
    Routes.AddPrefix("", "/a/b/", Named("long"));
    Routes.Add("/m", "/a", Named("mounted"));
    Routes.AddPrefix("/m", "/a/", Named("mounted prefix"));
    Routes.SetFallback(Named("fallback"));
    Routes.SetObserver([this](std::string_view path) { Seen.emplace_back(path); });
  }

  RouteTable Routes;
  std::vector<std::string> Seen;
};

TEST_F(RouteTableTest, FindsTheExactPathThenTheLongestPrefixThenTheFallback) {
  const struct {
    const char* target;
    const char* page;
  } cases[] = {
      {"/a", "exact:/a"},
      {"/a?x=1", "exact:/a"},
      {"/%61", "exact:/a"},  // decoded before it is matched
      {"/A", "fallback:/A"},
      {"/a/", "short:/a/"},
      {"/a/c", "short:/a/c"},
      {"/a/b", "short:/a/b"},
      {"/a/b/c", "long:/a/b/c"},
      {"/ab", "fallback:/ab"},
      {"/m/a", "mounted:/a"},
      {"/m/a/x", "mounted prefix:/a/x"},
      {"/m/b", "fallback:/m/b"},
      {"/m", "fallback:/m"},
      {"", "fallback:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    EXPECT_EQ(HandleCommandGet(c.target, Routes).ToString(), c.page);
  }
  EXPECT_EQ(Seen.size(), std::size(cases));
  EXPECT_EQ(Seen[2], "/a");
}

TEST_F(RouteTableTest, OnlyAnExpensiveRouteGoesToTheQueryLane) {
  EXPECT_TRUE(Routes.IsExpensive("/a?big"));
  EXPECT_FALSE(Routes.IsExpensive("/a?small"));
  EXPECT_FALSE(Routes.IsExpensive("/a/b/c?big"));
  EXPECT_FALSE(Routes.IsExpensive("/nothing?big"));
  EXPECT_TRUE(Seen.empty()) << "asking the cost is no answer";
}

TEST_F(RouteTableTest, APathTakenTwiceIsAnError) {
  EXPECT_THROW(Routes.Add("", "/a", Named("again")), std::logic_error);
  EXPECT_THROW(Routes.Add("/m", "/a", Named("again")), std::logic_error);
  EXPECT_THROW(Routes.AddPrefix("", "/a/b/", Named("again")), std::logic_error);
  EXPECT_NO_THROW(Routes.Add("/n", "/a", Named("elsewhere")));
}

TEST(RouteTableFallbackTest, WithoutAFallbackAnUnknownPathIsAnError) {
  RouteTable routes;
  EXPECT_THROW(HandleCommandGet("/x", routes), std::logic_error);
}

}  // namespace
}  // namespace flowkeeper
