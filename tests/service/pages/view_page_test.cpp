// Tests of the live view's page and files under "/view".
#include "service/pages/view_page.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include "service/http/answer.h"
#include "service/pages/view_files.h"
#include "tests/service/pages/fake_page_source.h"
#include "tests/service/pages/served_pages.h"

namespace flowkeeper {
namespace {

struct ViewCase {
  const char* name;
  const char* path;
  const char* content_type;  // nullptr: not a view path
  const char* body_start;
};

void PrintTo(const ViewCase& c, std::ostream* out) { *out << c.name; }

class ViewPageTest : public testing::TestWithParam<ViewCase> {};

TEST_P(ViewPageTest, AnswersItsFilesOnly) {
  const ViewCase& c = GetParam();
  const std::optional<Page> page = HandleViewGet(c.path);
  ASSERT_EQ(page.has_value(), c.content_type != nullptr);
  if (!page) return;
  EXPECT_EQ(page->ContentType, c.content_type);
  EXPECT_TRUE(page->ToString().starts_with(c.body_start)) << page->ToString().substr(0, 80);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, ViewPageTest,
    testing::Values(ViewCase{"Page", "/view", "text/html; charset=utf-8", "<!DOCTYPE html>"},
                    ViewCase{"PageWithSlash", "/view/", "text/html; charset=utf-8", "<!DOCTYPE html>"},
                    ViewCase{"Script", "/view/main.js", "text/javascript; charset=utf-8", "// The live view"},
                    ViewCase{"Style", "/view/view.css", "text/css; charset=utf-8", "/* Layout"},
                    ViewCase{"ChartLibrary", "/view/dygraph.js", "text/javascript; charset=utf-8", "/*! @license"},
                    ViewCase{"UnknownFile", "/view/missing.js", nullptr, ""},
                    ViewCase{"OtherPrefix", "/viewer", nullptr, ""},
                    ViewCase{"NoFolderWalk", "/view/../view.html", nullptr, ""},
                    ViewCase{"CaseMatters", "/VIEW", nullptr, ""}),
    [](const testing::TestParamInfo<ViewCase>& c) { return std::string(c.param.name); });

// Every file that the page and the scripts name is one the service serves.
TEST(ViewFilesTest, EveryReferencedFileIsServed) {
  std::set<std::string> served;
  for (const ViewFile& file : ViewFiles()) served.insert(std::string(file.Name));
  const std::regex reference(R"re((?:src|href)="/view/([^"]+)"|from '\./([^']+)')re");
  int references = 0;
  for (const ViewFile& file : ViewFiles()) {
    if (!file.Name.ends_with(".html") && !(file.Name.ends_with(".js") && !file.Name.starts_with("dygraph"))) continue;
    const std::string text(file.Body);
    for (std::sregex_iterator it(text.begin(), text.end(), reference), end; it != end; ++it, ++references) {
      const std::string name = (*it)[1].matched ? (*it)[1].str() : (*it)[2].str();
      EXPECT_TRUE(served.contains(name)) << file.Name << " names " << name;
    }
  }
  EXPECT_GT(references, 10);
}

TEST(ViewFilesTest, AnswersAllowOnlyTheServicesOwnOrigin) {
  FakePageSource source;
  const Answer answer = MakeAnswer("/view", "deflate", ServedPages(source));
  EXPECT_TRUE(answer.Deflated);
  const std::string head = AnswerHead(answer, true);
  EXPECT_NE(head.find("\r\nContent-Type: text/html; charset=utf-8\r\n"), std::string::npos) << head;
  EXPECT_NE(head.find("\r\nContent-Security-Policy: default-src 'self'; "), std::string::npos) << head;
  EXPECT_NE(head.find("\r\nX-Content-Type-Options: nosniff\r\n"), std::string::npos) << head;
  EXPECT_TRUE(head.ends_with("\r\n\r\n"));
}

}  // namespace
}  // namespace flowkeeper
