// The browser view behind a login: a browser that logged in once fills the view from every page it fetches.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "tests/service/http/password_hash.h"
#include "tests/support/headless_chromium.h"
#include "tests/support/service_process.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace std::chrono_literals;

TEST(ViewLogin, TheViewWorksUnchangedBehindBasicAuth) {
  if (!std::filesystem::exists(testsupport::HeadlessChromium::kProgram)) GTEST_SKIP() << "chromium is not installed";
  testsupport::ServiceProcess service;
  service.StartRouter({"--hosts", "12"});
  service.AddSettings("WebUsers=viewer:" + testsupport::MkpasswdHash("yescrypt", "view secret") + "\n");
  service.Start();
  const testsupport::TempDir dir("flowkeeper-view-login");
  testsupport::HeadlessChromium browser(dir / "browser");
  browser.SetViewport(1366, 768);
  // The browser sends the login it was given with every request of the page, as it does once a user
  // typed it: the view's own fetches (scripts, /api/...) then go with it, without a word of the view.
  browser.Call("Network.enable");
  browser.Call("Network.setExtraHTTPHeaders",
               {{"headers", {{"Authorization", "Basic dmlld2VyOnZpZXcgc2VjcmV0"}}}});  // viewer:view secret
  browser.Load("http://127.0.0.1:" + std::to_string(service.Port()) + "/view");
  // The table filled from /api/hosts and the history: the count reads "N hosts" with N above 0.
  EXPECT_TRUE(browser.WaitFor("/^[1-9][0-9]* hosts$/.test(document.getElementById('host-count').textContent) && "
                              "document.querySelectorAll('#host-table tbody tr').length > 0",
                              15s))
      << browser.Evaluate("document.getElementById('host-count').textContent") << service.Log();
  EXPECT_TRUE(browser.Problems().empty()) << browser.Problems().front();
  EXPECT_EQ(service.Log().find("Error"), std::string::npos) << service.Log();
}

}  // namespace
