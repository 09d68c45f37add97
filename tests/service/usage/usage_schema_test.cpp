// The usage file's layout: a file kept for one router, as the store wrote it before routers, is converted once at
// the start with every row kept; a newer file, or one that cannot be converted, ends the start and stays as it was.
#include "service/usage/usage_schema.h"

#include "service/log.h"
#include "service/traffic/sniff.h"
#include "service/usage/usage_recorder.h"
#include "service/usage/usage_store.h"

#include "tests/service/usage/usage_sql.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>

namespace flowkeeper {
namespace {

using Rows = std::vector<std::vector<int64_t>>;
using testsupport::ReadFile;
using testsupport::SqlRows;
using testsupport::WriteFile;

// A usage.db written by the store before it kept routers apart (see fixtures/README.md).
const std::filesystem::path kOneRouterFile = std::filesystem::path(FLOWKEEPER_USAGE_FIXTURES) / "usage-one-router.db";

// The rows of the three tables that hold bytes, each as its id (day for the totals), sent and received.
struct Tables {
  Rows Days, Months, Totals;
  bool operator==(const Tables&) const = default;
};

Tables OneRouterRows(const std::filesystem::path& file) {
  return {SqlRows(file, "SELECT id, sent, received FROM day_usage ORDER BY id"),
          SqlRows(file, "SELECT id, sent, received FROM month_usage ORDER BY id"),
          SqlRows(file, "SELECT day, sent, received FROM day_total ORDER BY day")};
}

Tables RouterRows(const std::filesystem::path& file, int router) {
  const std::string where = " WHERE router = " + std::to_string(router);
  return {SqlRows(file, "SELECT id, sent, received FROM day_usage" + where + " ORDER BY id"),
          SqlRows(file, "SELECT id, sent, received FROM month_usage" + where + " ORDER BY id"),
          SqlRows(file, "SELECT day, sent, received FROM day_total" + where + " ORDER BY day")};
}

int64_t Version(const std::filesystem::path& file) { return SqlRows(file, "PRAGMA user_version").at(0).at(0); }

class UsageSchemaTest : public testing::Test {
 protected:
  UsageSchemaTest() {
    InstallLog(std::make_shared<TSniffLogger>(Home / "Flowkeeper.log"));
    std::filesystem::copy_file(kOneRouterFile, File);
    Before = OneRouterRows(File);
  }
  ~UsageSchemaTest() override { InstallLog(nullptr); }

  // Starts a recorder of the main router "gateway" on the file, as the service's start does.
  void Start() {
    UsageSettings settings;
    settings.BillingDay = 15;  // the fixture's: its months are kept as they are
    settings.Router = settings.MainRouter = "gateway";
    UsageRecorder recorder(File, settings, Clock);
    recorder.Start(Table);
  }
  int Logged(const std::string& part) const {
    const std::string log = ReadFile(Home / "Flowkeeper.log");
    int found = 0;
    for (size_t at = log.find(part); at != std::string::npos; at = log.find(part, at + 1)) ++found;
    return found;
  }

  testsupport::TempDir Home{"flowkeeper-usage-schema"};
  const std::filesystem::path File = Home / "usage.db";
  const std::filesystem::path Copy = Home / "usage.db.pre-routers";
  common::ManualClock Clock{MidnightOfDay(*ParseDay("2026-12-18")) + 0.25};
  TSniff Table;
  Tables Before;
};

TEST_F(UsageSchemaTest, EveryRowOfAFileKeptForOneRouterBecomesTheMainRoutersOnce) {
  ASSERT_EQ(Before.Days.size(), 28u);
  ASSERT_EQ(Before.Months.size(), 12u);
  ASSERT_EQ(Before.Totals.size(), 7u);
  const std::string original = ReadFile(File);
  // The store alone never writes to it: only the start converts.
  EXPECT_THROW(UsageStore(File, 15), UsageSchemaError);
  EXPECT_EQ(ReadFile(File), original);

  Start();
  EXPECT_EQ(Version(File), kUsageSchemaVersion);
  EXPECT_EQ(SqlRows(File, "SELECT id, name = 'gateway' FROM routers"), (Rows{{1, 1}}));
  EXPECT_EQ(RouterRows(File, 1), Before);
  EXPECT_EQ(SqlRows(File, "SELECT COUNT(*) FROM day_usage WHERE router <> 1"), (Rows{{0}}));
  // The copy is the file as it was.
  EXPECT_EQ(Version(Copy), 0);
  EXPECT_EQ(OneRouterRows(Copy), Before);
  EXPECT_EQ(Logged("Info: The usage file " + File.string() +
                   " now keeps each router's hosts apart; its rows belong to the main router, gateway (RouterName). "
                   "The file as it was is kept as " + Copy.string()),
            1);
  // The pages read the rows as the main router's: 203.0.113.200 on 2026-12-17, with its second save.
  const UsageSlice day = ReadUsage(File, "gateway", UsageGrouping::kDay, *ParseDay("2026-12-17"),
                                   *ParseDay("2026-12-17"), 0xCB0071C8, std::nullopt, 10);
  ASSERT_EQ(day.Rows.size(), 1u);
  EXPECT_EQ(day.Rows[0].Sent, 4000000000028001);
  EXPECT_EQ(day.Rows[0].Received, 2800010);

  // The next start finds nothing to convert and counts nothing twice.
  const std::string copy = ReadFile(Copy);
  Start();
  EXPECT_EQ(RouterRows(File, 1), Before);
  EXPECT_EQ(ReadFile(Copy), copy);
  EXPECT_EQ(Logged("now keeps each router's hosts apart"), 1);
}

// What a kill leaves: rows committed to the write-ahead log that were never copied into the file.
TEST_F(UsageSchemaTest, RowsLeftInTheWriteAheadLogAreConvertedAndCopiedToo) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(File.c_str(), &db), SQLITE_OK);
  sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  EXPECT_EQ(sqlite3_exec(db, "INSERT INTO day_usage(id, sent, received) VALUES ((20805 << 32) + 168430089, 5, 6)",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  ASSERT_TRUE(std::filesystem::exists(File.string() + "-wal"));
  const Tables before = OneRouterRows(File);
  ASSERT_EQ(before.Days.size(), Before.Days.size() + 1);
  Start();
  EXPECT_EQ(RouterRows(File, 1), before);
  EXPECT_EQ(OneRouterRows(Copy), before);
}

TEST_F(UsageSchemaTest, ACopyFromBeforeIsKeptAsItWas) {
  WriteFile(Copy, "an earlier copy");
  Start();
  EXPECT_EQ(RouterRows(File, 1), Before);
  EXPECT_EQ(ReadFile(Copy), "an earlier copy");
  EXPECT_EQ(Logged(Copy.string() + " was there already and is kept as it was"), 1);
}

TEST_F(UsageSchemaTest, AFileWrittenBeforeDayTotalsGetsThemForItsRouter) {
  {
    SqliteDb db(File, false);
    db.Exec("DROP TABLE day_total; DELETE FROM properties WHERE name = 'day_totals'");
  }
  Start();
  EXPECT_EQ(RouterRows(File, 1).Totals, Before.Totals);
}

TEST_F(UsageSchemaTest, AFileThatCannotBeUsedEndsTheStartAndStaysAsItWas) {
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path& file, const std::filesystem::path& copy)> prepare;
    std::string message;
    int64_t version;
  };
  const std::string file = File.string();
  const Case cases[] = {
      {"a newer layout",
       [](const std::filesystem::path& path, const std::filesystem::path&) {
         SqliteDb(path, false).Exec("PRAGMA user_version = 2");
       },
       "The usage file " + file + " was written by a newer version of Flowkeeper (layout 2; this version knows "
       "layouts up to 1) and is left as it is: run that version, or move the file away to start a new one",
       2},
      {"no room for the copy",
       [](const std::filesystem::path&, const std::filesystem::path& copy) {
         // A folder where the copy is written first, which the start cannot clear away.
         std::filesystem::create_directories(copy.string() + ".partial");
         WriteFile(copy.string() + ".partial/held", "");
       },
       "Cannot convert the usage file " + file + " to keep several routers apart (",
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(Home.Path());
    std::filesystem::create_directories(Home.Path());
    std::filesystem::copy_file(kOneRouterFile, File);
    c.prepare(File, Copy);
    const std::string original = ReadFile(File);
    try {
      Start();
      ADD_FAILURE() << "started";
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(std::string(error.what()).substr(0, c.message.size()), c.message);
    }
    EXPECT_EQ(ReadFile(File), original);
    EXPECT_FALSE(std::filesystem::exists(Copy));
    EXPECT_FALSE(std::filesystem::exists(file + "-wal"));
    EXPECT_EQ(Version(File), c.version);
  }
}

}  // namespace
}  // namespace flowkeeper
