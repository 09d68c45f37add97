// Fuzzes the answer to a request: target to path, the Accept-Encoding list, the page handler and deflate.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "service/http/answer.h"
#include "tests/service/pages/fake_page_source.h"
#include "tests/service/pages/served_pages.h"

namespace {

// Two snapshots, one above the deflate threshold, and a host-name listing.
const flowkeeper::FakePageSource& Source() {
  static const std::unique_ptr<flowkeeper::FakePageSource> source = [] {
    auto made = std::make_unique<flowkeeper::FakePageSource>();
    made->NamesConfigured = true;
    std::string table = "IP,SendSpeed,RecvSpeed,SendTotal,RecvTotal<BR />\r";
    for (int i = 1; i < 60; ++i) table += "192.168.20." + std::to_string(i) + ",10,20,3000,4000<BR />\r";
    made->AddSnapshot(table);
    made->AddSnapshot("IP,SendSpeed,RecvSpeed,SendTotal,RecvTotal<BR />\r");
    return made;
  }();
  return *source;
}

// The service's pages over Source().
const flowkeeper::RouteTable& Routes() {
  static const flowkeeper::RouteTable routes = flowkeeper::ServedPages(Source());
  return routes;
}

}  // namespace

// The input is the request target, a LF, then the Accept-Encoding value.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t split = input.find('\n');
  const std::string_view target = input.substr(0, split);
  const std::string_view accept_encoding = split == std::string_view::npos ? "" : input.substr(split + 1);
  const flowkeeper::Answer answer = flowkeeper::MakeAnswer(target, accept_encoding, Routes());
  flowkeeper::AnswerHead(answer, true);
  return 0;
}
