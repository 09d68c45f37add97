// Tests of the deflate coding: the compressor, the Accept-Encoding reading and the answers built
// with them.
#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "service/http/accept_encoding.h"
#include "service/http/answer.h"
#include "service/http/compress_stream.h"
#include "service/traffic/history.h"
#include "tests/service/pages/fake_page_source.h"
#include "tests/service/pages/served_pages.h"
#include "tests/support/case_name.h"

namespace flowkeeper {
namespace {

// Inflates a zlib-wrapped stream; fails the test on a corrupt one.
std::string Inflate(const std::string& compressed, std::size_t expected_size) {
  std::string plain(expected_size + 1, '\0');
  uLongf plain_size = static_cast<uLongf>(plain.size());
  const int code = uncompress(reinterpret_cast<Bytef*>(plain.data()), &plain_size,
                              reinterpret_cast<const Bytef*>(compressed.data()),
                              static_cast<uLong>(compressed.size()));
  EXPECT_EQ(code, Z_OK) << zError(code);
  plain.resize(plain_size);
  return plain;
}

std::string TableText(int hosts) {
  std::string text = "IP,SendSpeed,RecvSpeed,SendTotal,RecvTotal<BR />\r";
  for (long long i = 0; i < hosts; ++i) {
    text += "192.168.20." + std::to_string(i % 250) + "," + std::to_string(i * 37) + "," +
            std::to_string(i * 91) + "," + std::to_string(i * 123457) + "," +
            std::to_string(i * 654321) + "<BR />\r";
  }
  return text;
}

TEST(CompressStreamTest, RoundTripsPiecesAsOneZlibStream) {
  const std::string big = TableText(2000);
  const std::vector<std::string_view> pieces = {"<html>", big, "", "\r###<br>\r", big, "</html>"};
  std::string joined;
  for (std::string_view piece : pieces) joined.append(piece);

  const std::string compressed = CompressStream(pieces);
  ASSERT_GE(compressed.size(), 2u);
  EXPECT_EQ(static_cast<unsigned char>(compressed[0]), 0x78);  // zlib wrapper, 32 KiB window
  EXPECT_EQ((static_cast<unsigned char>(compressed[0]) * 256 +
             static_cast<unsigned char>(compressed[1])) %
                31,
            0);
  EXPECT_LT(compressed.size(), joined.size() / 2);
  EXPECT_EQ(Inflate(compressed, joined.size()), joined);
}

TEST(CompressStreamTest, EmptyBodyGivesValidStream) {
  const std::string compressed = CompressStream({});
  EXPECT_EQ(Inflate(compressed, 0), "");
}

// Pieces joined in order, some primed with the texts before them, inflate to the texts.
TEST(DeflatePieceTest, JoinedPiecesInflateToTheirTexts) {
  const std::string big = TableText(2000);  // longer than the 32 KiB window
  const std::string small = TableText(30);
  const std::vector<std::string_view> texts = {"<html>", big, "", small, big, small, "</html>"};
  std::vector<std::shared_ptr<const DeflatedPiece>> pieces;
  std::string joined;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const std::span<const std::string_view> before(texts.data(), i % 2 == 0 ? 0 : i);
    pieces.push_back(std::make_shared<const DeflatedPiece>(DeflatePiece({&texts[i], 1}, before)));
    joined.append(texts[i]);
  }
  EXPECT_EQ(Inflate(JoinDeflated(pieces).ToString(), joined.size()), joined);
  EXPECT_EQ(Inflate(JoinDeflated({}).ToString(), 0), "");
  // Primed with a like text, a piece refers back into it instead of repeating it.
  const std::string_view lone[] = {small};
  EXPECT_LT(DeflatePiece(lone, lone).Data.size(), DeflatePiece(lone).Data.size() / 4);
}

struct EncodingCase {
  const char* name;
  const char* accept_encoding;
  bool accepts;
};

// Cases print as their names in test output.
void PrintTo(const EncodingCase& c, std::ostream* out) { *out << c.name; }

class AcceptsDeflateTest : public testing::TestWithParam<EncodingCase> {};

TEST_P(AcceptsDeflateTest, ReadsListOfCodings) {
  EXPECT_EQ(AcceptsDeflate(GetParam().accept_encoding), GetParam().accepts);
}

INSTANTIATE_TEST_SUITE_P(
    Codings, AcceptsDeflateTest,
    testing::Values(EncodingCase{"Alone", "deflate", true},
                    EncodingCase{"Capitals", "DEFLATE", true},
                    EncodingCase{"InBrowserList", "gzip, deflate, br", true},
                    EncodingCase{"SpacesAndTabs", " gzip ,\tdeflate\t", true},
                    EncodingCase{"GzipOnly", "gzip", false}, EncodingCase{"Empty", "", false},
                    EncodingCase{"QualityZero", "deflate;q=0", false},
                    EncodingCase{"QualityZeroSpaced", "gzip, deflate ; Q = 0.000", false},
                    EncodingCase{"QualityHalf", "deflate;q=0.5", true},
                    EncodingCase{"QualityOne", "deflate;q=1", true},
                    EncodingCase{"QualityNotANumber", "deflate;q=abc", true},
                    EncodingCase{"OtherParameterFirst", "deflate;level=1;q=0", false},
                    EncodingCase{"SimilarNameIsNotDeflate", "x-deflate, deflate2", false},
                    EncodingCase{"StarAcceptsUnlisted", "gzip;q=1, *", true},
                    EncodingCase{"StarWithZero", "*;q=0", false},
                    EncodingCase{"ExplicitZeroBeatsStar", "deflate;q=0, *", false},
                    EncodingCase{"ExplicitBeatsStarZero", "*;q=0, deflate", true},
                    EncodingCase{"IdentityOnly", "identity", false}),
    testsupport::CaseName());

// Answers to "/" whose body has exactly `body_size` bytes.
class AnswerTest : public testing::Test {
 protected:
  static constexpr std::size_t kWrapperSize =
      std::string_view("<html><head><title>Live traffic</title></head></body></html>").size();

  Answer LivePage(std::size_t body_size, std::string_view accept_encoding) {
    source.History.clear();
    source.AddSnapshot(std::string(body_size - kWrapperSize, 'x'));
    return MakeAnswer("/", accept_encoding, ServedPages(source));
  }

  FakePageSource source;
};

struct ThresholdCase {
  const char* name;
  std::size_t body_size;
  const char* accept_encoding;
  bool deflated;
  bool vary;
};

// Cases print as their names in test output.
void PrintTo(const ThresholdCase& c, std::ostream* out) { *out << c.name; }

class ThresholdTest : public AnswerTest, public testing::WithParamInterface<ThresholdCase> {};

TEST_P(ThresholdTest, CompressesOnlyLargeAcceptedBodies) {
  const ThresholdCase& c = GetParam();
  const Answer answer = LivePage(c.body_size, c.accept_encoding);
  EXPECT_EQ(answer.Deflated, c.deflated);
  EXPECT_EQ(answer.VaryAcceptEncoding, c.vary);
  const std::string body = answer.Body.ToString();
  if (c.deflated) {
    EXPECT_EQ(Inflate(body, c.body_size), MakeAnswer("/", "", ServedPages(source)).Body.ToString());
  } else {
    EXPECT_EQ(body.size(), c.body_size);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Threshold, ThresholdTest,
    testing::Values(ThresholdCase{"Exactly1024Plain", 1024, "deflate", false, false},
                    ThresholdCase{"Of1025Compressed", 1025, "deflate", true, true},
                    ThresholdCase{"GzipOnlyPlainButVaries", 5000, "gzip", false, true},
                    ThresholdCase{"NoHeaderNeverCompressed", 5000, "", false, false},
                    ThresholdCase{"CapitalsCompressed", 5000, "GZIP, DEFLATE", true, true},
                    ThresholdCase{"QualityZeroRefused", 5000, "deflate;q=0", false, true}),
    testsupport::CaseName());

TEST_F(AnswerTest, EmptyIpAnswerOfApplianceModeIsNeverCompressed) {
  source.Api = true;
  const Answer answer = MakeAnswer("/ip", "deflate", ServedPages(source));
  EXPECT_EQ(answer.Body.Size(), 0u);
  EXPECT_FALSE(answer.Deflated);
  EXPECT_FALSE(answer.VaryAcceptEncoding);
}

TEST_F(AnswerTest, PageErrorBecomesStatus500WithItsMessage) {
  source.Throws = true;
  const Answer answer = MakeAnswer("/average/3", "deflate", ServedPages(source));
  EXPECT_EQ(answer.Status, boost::beast::http::status::internal_server_error);
  EXPECT_EQ(answer.Body.ToString(), "Cannot render table");
}

TEST_F(AnswerTest, TargetIsCutAndDecodedBeforeMatching) {
  EXPECT_EQ(MakeAnswer("/average/%35?window=9", "", ServedPages(source)).Body.ToString(),
            "<html><head><title>IP info from Mikrotik using moving avg of 5</title></head>"
            "table(5,breaks)</body></html>");
}

TEST_F(AnswerTest, HeadCarriesCompressedLengthAndCodingHeaders) {
  const Answer answer = LivePage(4000, "deflate");
  EXPECT_EQ(AnswerHead(answer, true),
            "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                std::to_string(answer.Body.Size()) +
                "\r\nContent-Encoding: deflate\r\nVary: Accept-Encoding\r\n"
                "Connection: keep-alive\r\n\r\n");
  EXPECT_EQ(AnswerHead(PlainAnswer(boost::beast::http::status::not_implemented, "no"), false),
            "HTTP/1.1 501 Not Implemented\r\nContent-Type: text/html\r\nContent-Length: 2\r\n"
            "Connection: close\r\n\r\n");
}

}  // namespace
}  // namespace flowkeeper

namespace flowkeeper {
namespace {

// A compressed "/" is made once per snapshot and then shared.
TEST(DeflateCacheTest, CompressesTheLivePageOncePerSnapshot) {
  FakePageSource source;
  for (int i = 0; i < 3; ++i) source.AddSnapshot(TableText(50 + i));
  const Answer first = MakeAnswer("/", "deflate", ServedPages(source));
  const Answer second = MakeAnswer("/", "deflate", ServedPages(source));
  ASSERT_TRUE(first.Deflated);
  ASSERT_EQ(first.Body.Pieces().size(), 1u);
  EXPECT_EQ(first.Body.Pieces()[0].data(), second.Body.Pieces()[0].data());  // the same shared buffer
  const std::string plain = MakeAnswer("/", "", ServedPages(source)).Body.ToString();
  EXPECT_EQ(Inflate(first.Body.ToString(), plain.size()), plain);

  source.AddSnapshot(TableText(10));  // a new snapshot: a new body, compressed anew
  const Answer changed = MakeAnswer("/", "deflate", ServedPages(source));
  const std::string changed_plain = MakeAnswer("/", "", ServedPages(source)).Body.ToString();
  EXPECT_NE(changed.Body.Pieces()[0].data(), first.Body.Pieces()[0].data());
  EXPECT_EQ(Inflate(changed.Body.ToString(), changed_plain.size()), changed_plain);
}

// A page source whose history is filled as the service fills it.
class PushedHistorySource : public FakePageSource {
 public:
  SnapshotHistory Pushed;
  HistoryView HistorySince(std::uint64_t since) const override { return Pushed.Since(since); }
};

std::set<const char*> PieceData(const Page& page) {
  std::set<const char*> data;
  for (std::string_view piece : page.Pieces()) data.insert(piece.data());
  return data;
}

// The parts of the history's snapshots whose compressed forms are made.
std::size_t MadeParts(const HistoryView& view) {
  std::size_t made = 0;
  for (const auto& snapshot : view.Snapshots) {
    made += snapshot->DeflatedAfterPrevious.Made() ? 1u : 0u;
    made += snapshot->DeflatedAlone.Made() ? 1u : 0u;
  }
  return made;
}

// Through the wrap of the history a compressed "/history" stays the plain one, answers share it
// until the next push, and a push compresses only the new snapshot's part and, once it leads the
// body, the oldest one's alone.
TEST(DeflateCacheTest, CompressesEachSnapshotOfTheHistoryOnce) {
  PushedHistorySource source;
  for (int push = 1; push <= SnapshotHistory::kLimit + 5; ++push) {
    SCOPED_TRACE(push);
    source.Pushed.Push(std::make_shared<const std::string>(TableText(push % 9 == 0 ? 900 : 40 + push % 4)),
                       std::chrono::system_clock::time_point());
    const HistoryView view = source.Pushed.Since(0);
    const std::size_t made_before = MadeParts(view);
    const Answer answer = MakeAnswer("/history", "deflate", ServedPages(source));
    ASSERT_TRUE(answer.Deflated);
    const std::string plain = MakeAnswer("/history", "", ServedPages(source)).Body.ToString();
    ASSERT_EQ(Inflate(answer.Body.ToString(), plain.size()), plain);
    EXPECT_EQ(MakeAnswer("/history", "deflate", ServedPages(source)).Body.Pieces()[0].data(),
              answer.Body.Pieces()[0].data());  // shared until the next push
    // Every part has its form now; new ones: the newest, and the oldest's own once the oldest is dropped.
    EXPECT_EQ(MadeParts(view), view.Snapshots.size() + (push > SnapshotHistory::kLimit ? 1u : 0u));
    EXPECT_EQ(MadeParts(view) - made_before, push > SnapshotHistory::kLimit ? 2u : 1u);

    // The JSON history, whole and since the previous push: both inflate to their plain
    // forms and share the newest snapshot's piece (and the zlib header, a literal).
    const std::string since = "/api/history?since=" + std::to_string(push - 1);
    const Answer whole = MakeAnswer("/api/history", "deflate", ServedPages(source));
    const Answer newest = MakeAnswer(since, "deflate", ServedPages(source));
    for (const auto& [json, target] : {std::pair{&whole, "/api/history"}, std::pair{&newest, since.c_str()}}) {
      ASSERT_TRUE(json->Deflated) << target;
      const std::string json_plain = MakeAnswer(target, "", ServedPages(source)).Body.ToString();
      ASSERT_EQ(Inflate(json->Body.ToString(), json_plain.size()), json_plain) << target;
    }
    const std::set<const char*> in_whole = PieceData(whole.Body);
    std::size_t common = 0;
    for (const char* data : PieceData(newest.Body)) common += in_whole.count(data);
    EXPECT_EQ(common, 2u);
  }
}

// A large compressed history (beyond the size copied into one buffer) is sent as its shared pieces.
TEST(DeflateCacheTest, LargeHistoryIsSentAsItsPieces) {
  PushedHistorySource source;
  for (int push = 1; push <= SnapshotHistory::kLimit; ++push) {
    source.Pushed.Push(std::make_shared<const std::string>(TableText(4000 + push)),
                       std::chrono::system_clock::time_point());
  }
  const Answer answer = MakeAnswer("/history", "deflate", ServedPages(source));
  ASSERT_TRUE(answer.Deflated);
  EXPECT_GT(answer.Body.Size(), 4u * 1024 * 1024);
  EXPECT_EQ(answer.Body.Pieces().size(), SnapshotHistory::kLimit + 4u);  // header, title, parts, end, trailer
  const std::string plain = MakeAnswer("/history", "", ServedPages(source)).Body.ToString();
  EXPECT_EQ(Inflate(answer.Body.ToString(), plain.size()), plain);
}

// Answers made while polls push: each shared piece is made by one of them and every body is whole.
TEST(DeflateCacheTest, AnswersDuringPushesAreWhole) {
  PushedHistorySource source;
  const auto push = [&source](int seed) {
    source.Pushed.Push(std::make_shared<const std::string>(TableText(40 + seed % 5)),
                       std::chrono::system_clock::time_point());
  };
  push(0);
  std::atomic<bool> pushing{true};
  std::vector<std::thread> readers;
  for (const char* target : {"/history", "/history", "/api/history", "/api/history?since=5"}) {
    readers.emplace_back([&source, &pushing, target] {
      while (pushing) {
        const Answer answer = MakeAnswer(target, "deflate", ServedPages(source));
        // An answer below the deflate threshold goes out as it is: "since" the newest snapshot holds none.
        const std::string body = answer.Body.ToString();
        const std::string plain = answer.Deflated ? Inflate(body, 1024 * 1024) : body;
        ASSERT_TRUE(plain.ends_with(target[1] == 'h' ? "</body></html>" : "}")) << target;
      }
    });
  }
  for (int seed = 1; seed <= 2 * SnapshotHistory::kLimit; ++seed) push(seed);
  pushing = false;
  for (std::thread& reader : readers) reader.join();
}

}  // namespace
}  // namespace flowkeeper
