// Tests of the command pages as plain functions of the request target and a fake source.
#include "service/pages/command_pages.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "service/http/accept_encoding.h"
#include "service/http/json_page.h"
#include "service/http/request_path.h"
#include "tests/service/pages/fake_page_source.h"
#include "tests/service/pages/served_pages.h"
#include "tests/support/case_name.h"

namespace flowkeeper {
namespace {

const std::string kIpHead = "<html><head><title>IP info from Mikrotik</title></head>";
const std::string kEnd = "</body></html>";
const std::string kSnapshot1 =
    "IP,SendSpeed,RecvSpeed,SendTotal,RecvTotal<BR />\r1.1.1.1,1,1,1,1<BR />\r";
const std::string kSnapshot2 =
    "IP,SendSpeed,RecvSpeed,SendTotal,RecvTotal<BR />\r2.2.2.2,2,2,2,2<BR />\r";
const std::string kSnapshot3 = "IP,SendSpeed,RecvSpeed,SendTotal,RecvTotal<BR />\r";

// The page that the service's route table gives for `target`.
Page Get(const PageSource& source, std::string_view target) { return HandleCommandGet(target, ServedPages(source)); }

std::string NotFound(const std::string& shown) {
  return kIpHead + "Requested document '" + shown + "' not found" + kEnd;
}

struct PageCase {
  const char* name;
  std::string path;
  int snapshots;  // how many of kSnapshot3 (newest), 2, 1 the history holds
  bool host_names;
  bool api_mode;
  std::string expected;
};

// Cases print as their names in test output.
void PrintTo(const PageCase& c, std::ostream* out) { *out << c.name; }

class PageTest : public testing::TestWithParam<PageCase> {};

TEST_P(PageTest, RendersBody) {
  const PageCase& c = GetParam();
  FakePageSource source;
  const std::string snapshots[] = {kSnapshot3, kSnapshot2, kSnapshot1};
  for (int i = 0; i < c.snapshots; ++i) source.AddSnapshot(snapshots[i]);
  source.NamesConfigured = c.host_names;
  source.Api = c.api_mode;
  const Page page = Get(source, c.path);
  EXPECT_EQ(page.ToString(), c.expected);
  EXPECT_EQ(page.Size(), c.expected.size());
}

INSTANTIATE_TEST_SUITE_P(
    Pages, PageTest,
    testing::Values(
        PageCase{"LiveNewestSnapshot", "/", 3, false, false,
                 "<html><head><title>Live traffic</title></head>" + kSnapshot3 + kEnd},
        PageCase{"LiveBeforeFirstPoll", "/", 0, false, false,
                 "<html><head><title>Live traffic</title></head>" + kEnd},
        PageCase{"HistorySizeEmpty", "/historysize", 0, false, false,
                 "<html><head><title>History size</title></head>\r0\r" + kEnd},
        PageCase{"HistorySizeThree", "/historysize", 3, false, false,
                 "<html><head><title>History size</title></head>\r3\r" + kEnd},
        PageCase{"HistoryOldestFirst", "/history", 3, false, false,
                 "<html><head><title>Historic traffic</title></head>" + kSnapshot1 + "\r###<br>\r" +
                     kSnapshot2 + "\r###<br>\r" + kSnapshot3 + "\r###<br>\r" + kEnd},
        PageCase{"HistoryEmpty", "/history", 0, false, false,
                 "<html><head><title>Historic traffic</title></head>" + kEnd},
        PageCase{"IpWithNames", "/ip", 0, true, false, kIpHead + "192.168.20.1=gateway\r" + kEnd},
        PageCase{"IpWithoutNameTable", "/ip", 0, false, false,
                 kIpHead + "Error: Mikrotik access details not specified!" + kEnd},
        PageCase{"IpApplianceModeEmpty", "/ip", 0, true, true, ""},
        PageCase{"AverageTwo", "/average/2", 0, false, false,
                 "<html><head><title>IP info from Mikrotik using moving avg of 2</title></head>"
                 "table(2,breaks)" +
                     kEnd},
        PageCase{"AverageLettersIsZero", "/average/abc", 0, false, false,
                 "<html><head><title>IP info from Mikrotik using moving avg of 0</title></head>"
                 "table(0,breaks)" +
                     kEnd},
        PageCase{"AverageNegative", "/average/-3", 0, false, false,
                 "<html><head><title>IP info from Mikrotik using moving avg of -3</title></head>"
                 "table(-3,breaks)" +
                     kEnd},
        PageCase{"AverageWithoutSlashNotFound", "/average", 0, false, false, NotFound("/average")},
        PageCase{"CaseMattersNotFound", "/HISTORY", 0, false, false, NotFound("/HISTORY")},
        PageCase{"IpSlashNotFound", "/ip/", 0, true, false, NotFound("/ip/")},
        PageCase{"ApplianceModeKeepsNotFound", "/nothing", 0, false, true, NotFound("/nothing")},
        PageCase{"NotFoundEscapesMarkup", "/<script>a&b\"c'd</script>", 0, false, false,
                 NotFound("/&lt;script&gt;a&amp;b&quot;c&#39;d&lt;/script&gt;")},
        PageCase{"NotFoundKeepsNul", std::string("/a\0b", 4), 0, false, false,
                 NotFound(std::string("/a\0b", 4))}),
    testsupport::CaseName());

TEST(PageTest, HistorySharesSnapshotsInsteadOfCopying) {
  FakePageSource source;
  source.AddSnapshot(kSnapshot1);
  const long owners = source.History[0].use_count();
  const Page page = Get(source, "/history");
  bool shared = false;
  for (std::string_view piece : page.Pieces()) shared |= piece.data() == source.History[0]->data();
  EXPECT_TRUE(shared);
  EXPECT_EQ(source.History[0].use_count(), owners + 1);  // the page keeps the snapshot alive
}

TEST(PageTest, SourceErrorsReachTheCaller) {
  FakePageSource source;
  source.Throws = true;
  EXPECT_THROW(Get(source, "/average/1"), std::runtime_error);
}

TEST(PageTest, WithoutAUsageRecordTheUsagePageSaysSo) {
  FakePageSource source;
  const Page none = Get(source, "/api/usage?by=day");
  EXPECT_EQ(none.Status, boost::beast::http::status::not_found);
  EXPECT_EQ(none.ContentType, kJsonType);
  EXPECT_EQ(none.ToString(), R"({"error":"the service keeps no usage record"})");
}

struct WindowCase {
  const char* name;
  std::string path;
  int expected;
};

void PrintTo(const WindowCase& c, std::ostream* out) { *out << c.name; }

class AverageWindowTest : public testing::TestWithParam<WindowCase> {};

TEST_P(AverageWindowTest, ReadsSignedDecimal) {
  EXPECT_EQ(AverageWindow(GetParam().path), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Windows, AverageWindowTest,
    testing::Values(
        WindowCase{"Plain", "/average/7", 7}, WindowCase{"Empty", "/average/", 0},
        WindowCase{"PlusSign", "/average/+4", 4}, WindowCase{"Minus", "/average/-1", -1},
        WindowCase{"SignAlone", "/average/-", 0}, WindowCase{"DoubleSign", "/average/+-4", 0},
        WindowCase{"TrailingLetters", "/average/5x", 0},
        WindowCase{"LeadingSpace", "/average/ 5", 0}, WindowCase{"Hex", "/average/0x10", 0},
        WindowCase{"Int32Max", "/average/2147483647", 2147483647},
        WindowCase{"Int32Overflow", "/average/2147483648", 0},
        WindowCase{"LongLeadingZerosWithin255", "/average/" + std::string(254, '0') + "9", 9},
        WindowCase{"DigitsPast255Ignored", "/average/" + std::string(255, '0') + "9", 0}),
    testsupport::CaseName());

struct PathCase {
  const char* name;
  std::string target;
  std::string expected;
};

void PrintTo(const PathCase& c, std::ostream* out) { *out << c.name; }

class RequestPathTest : public testing::TestWithParam<PathCase> {};

TEST_P(RequestPathTest, CutsQueryThenDecodes) {
  EXPECT_EQ(RequestPath(GetParam().target), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Targets, RequestPathTest,
    testing::Values(PathCase{"Plain", "/history", "/history"}, PathCase{"QueryCut", "/?x=1", "/"},
                    PathCase{"EmptyQueryCut", "/historysize?", "/historysize"},
                    PathCase{"Escapes", "/average/%32", "/average/2"},
                    PathCase{"EscapedQuestionMarkStays", "/a%3Fb?c", "/a?b"},
                    PathCase{"LowerHex", "/%3c", "/<"}, PathCase{"PlusStays", "/a+b", "/a+b"},
                    PathCase{"Nul", "/a%00b", std::string("/a\0b", 4)},
                    PathCase{"BadEscapeKept", "/%zz", "/%zz"},
                    PathCase{"EscapeCutAtEnd", "/%4", "/%4"}, PathCase{"PercentAtEnd", "/%", "/%"},
                    PathCase{"EmptyTarget", "", ""},
                    PathCase{"AbsoluteForm", "http://127.0.0.1:8080/historysize", "/historysize"},
                    PathCase{"AbsoluteFormQueryCut", "http://host/average/3?x=/y", "/average/3"},
                    PathCase{"AbsoluteFormAnyCase", "HTTPS://host/%32", "/2"},
                    PathCase{"AbsoluteFormWithoutPath", "http://host:80", "/"},
                    PathCase{"AbsoluteFormQueryWithoutPath", "http://host?a=/b", "/"},
                    PathCase{"SchemeLaterInPathStays", "/http://host/x", "/http://host/x"}),
    testsupport::CaseName());

// Random targets (any byte, stray "%", "?", markup) always give a complete
// page, and no requested text ever becomes markup of the not-found page.
TEST(PageFuzzTest, AnyTargetGivesWellFormedPage) {
  FakePageSource source;
  source.AddSnapshot(kSnapshot1);
  std::mt19937 random(20240611);
  const std::string alphabet("/%?<>&'\"\0aZ09+-#", 16);
  for (int round = 0; round < 20000; ++round) {
    std::string target;
    const int length = static_cast<int>(random() % 40);
    for (int i = 0; i < length; ++i) {
      target +=
          random() % 2 ? alphabet[random() % alphabet.size()] : static_cast<char>(random() % 256);
    }
    SCOPED_TRACE(testing::PrintToString(target));
    const std::string path = RequestPath(target);
    if (path.starts_with("/api/") || path == "/metrics" || path.starts_with("/view")) continue;  // not HTML
    const std::string body = Get(source, target).ToString();
    EXPECT_TRUE(body.ends_with(kEnd));
    const std::string head = kIpHead + "Requested document '";
    const std::string tail = "' not found" + kEnd;
    if (body.starts_with(head)) {
      const std::string shown = body.substr(head.size(), body.size() - head.size() - tail.size());
      EXPECT_EQ(shown.find_first_of("<>\"'"), std::string::npos);
    }
    AcceptsDeflate(target);  // must not crash on any header text
  }
}

}  // namespace
}  // namespace flowkeeper
