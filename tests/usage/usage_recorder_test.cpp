// The usage record on a real SQLite file: increments, restarts, clearings, midnight, billing months, quotas, faults.
#include "service/usage/usage_recorder.h"

#include "service/log.h"
#include "service/traffic/address.h"
#include "service/traffic/sniff.h"
#include "tests/support/temp_dir.h"
#include "tests/usage/usage_sql.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace flowkeeper {
namespace {

using Rows = std::vector<std::vector<int64_t>>;
using testsupport::ReadFile;
using testsupport::SqlRows;
using testsupport::TempDir;
using testsupport::WriteFile;

constexpr uint32_t kLaptop = 0xC0A8140F;   // 192.168.20.15
constexpr uint32_t kPrinter = 0xC0A81420;  // 192.168.20.32
constexpr uint32_t kOutside = 0x08080808;

// A store whose writes fail as on a full disk while `Full` is set.
class FullDiskStore : public UsageStore {
 public:
  // Keeps a reference to the fixture's flag rather than its value, so a test that sets DiskFull
  // later changes the outcome of later writes; the flag must outlive the store.
  FullDiskStore(const std::filesystem::path& path, int billing_day, const bool& full)
      : UsageStore(path, billing_day), Full(full) {}
  // The throw comes before the base write, so no row of a failed batch reaches the file;
  // AFullDiskKeepsTheIncrementForTheNextSave checks that the recorder keeps those bytes and logs
  // the SQLITE_FULL message.
  void Write(const std::vector<PeriodUsage>& rows) override {
    if (Full) throw SqliteError(SQLITE_FULL, "database or disk is full");
    UsageStore::Write(rows);
  }

 private:
  const bool& Full;
};

class UsageRecorderTest : public testing::Test {
 protected:
  // The log goes to Flowkeeper.log inside the temporary folder, which Count reads back; the
  // network must be known to the table before traffic is added.
  UsageRecorderTest() {
    InstallLog(std::make_shared<TSniffLogger>(Home / "Flowkeeper.log"));
    Table.AddNetwork("192.168.20.0", "255.255.252.0");
  }
  // Removes the logger so nothing logs into this fixture's file after the test ends.
  ~UsageRecorderTest() override { InstallLog(nullptr); }

  // Empty ini text gives default settings; each call opens the same usage.db with the shared
  // manual clock, so calling it again after reset acts as a service restart; the factory binds
  // every store to DiskFull.
  std::unique_ptr<UsageRecorder> Recorder(const std::string& ini = "") {
    const UsageSettings settings = UsageSettings::Read(common::IniFile::Parse(ini));
    auto recorder = std::make_unique<UsageRecorder>(
        File(), settings, Clock, [this](const std::filesystem::path& file, int billing_day) {
          return std::make_unique<FullDiskStore>(file, billing_day, DiskFull);
        });
    recorder->Start(Table);
    return recorder;
  }
  std::filesystem::path File() const { return Home / "usage.db"; }
  // Sets the clock to `time` ("HH:MM:SS") of `date`.
  void At(const char* date, const char* time) {
    // Reads fixed positions of "HH:MM:SS" (characters 0-1, 3-4, 6-7); "23:59:55" gives 86395 s,
    // about 0.99994 of a day added to that day's midnight.
    const int h = std::stoi(std::string(time, 2)), m = std::stoi(std::string(time + 3, 2)),
              s = std::stoi(std::string(time + 6, 2));
    Clock.SetDays(MidnightOfDay(*ParseDay(date)) + (h * 3600 + m * 60 + s) / 86400.0);
  }
  // Send counts bytes from the host, which the day rows show as sent; Receive counts bytes to it,
  // shown as received.
  void Send(uint32_t host, int64_t bytes) { Table.AddTraffic(host, kOutside, bytes); }
  void Receive(uint32_t host, int64_t bytes) { Table.AddTraffic(kOutside, host, bytes); }
  // Ordered by day, then address, so kLaptop's row comes before kPrinter's on the same day.
  Rows DayRows() const { return SqlRows(File(), "SELECT day, address, sent, received FROM day_usage ORDER BY 1, 2"); }
  static DayNumber Day(const char* date) { return static_cast<DayNumber>(*ParseDay(date)); }
  int Count(const std::string& part) const {
    const std::string log = ReadFile(Home / "Flowkeeper.log");
    int found = 0;
    // Searching again from at + 1 counts overlapping matches too; the tests use it to prove a log
    // line appears exactly once.
    for (size_t at = log.find(part); at != std::string::npos; at = log.find(part, at + 1)) ++found;
    return found;
  }

  TempDir Home{"flowkeeper-usage"};
  common::ManualClock Clock{0};
  TSniff Table;
  // Read through the reference in each FullDiskStore at every write.
  bool DiskFull = false;
};

// Each Save adds only what the table counted since the previous save: 1000 sent and 500 received
// end in one laptop row, and the third save, with nothing new, adds zero.
TEST_F(UsageRecorderTest, SavesAddWhatTheTableCountedSinceTheLastSave) {
  At("2026-12-15", "10:00:00");
  auto recorder = Recorder();
  Send(kLaptop, 1000);
  Receive(kPrinter, 70);
  recorder->Save(Table);
  Receive(kLaptop, 500);
  recorder->Save(Table);
  recorder->Save(Table);  // nothing new: nothing changes
  EXPECT_EQ(DayRows(), (Rows{{Day("2026-12-15"), kLaptop, 1000, 500}, {Day("2026-12-15"), kPrinter, 0, 70}}));
  // The usage file must be in WAL journal mode, which PagesReadWhileSavesWrite relies on for
  // reading during saves.
  EXPECT_EQ(SqlRows(File(), "SELECT journal_mode = 'wal' FROM pragma_journal_mode"), Rows{{1}});
}

TEST_F(UsageRecorderTest, ARestartFromTheSavedTotalsCountsNothingTwice) {
  At("2026-12-15", "10:00:00");
  auto recorder = Recorder();
  Send(kLaptop, 1000);
  recorder->Save(Table);
  recorder.reset();
  // The next run restores the same totals (traffic.txt) and counts on from them.
  recorder = Recorder();
  Send(kLaptop, 1);
  recorder->Save(Table);
  // 1001 and not 2001: the restarted recorder does not write the 1000 again.
  EXPECT_EQ(DayRows(), (Rows{{Day("2026-12-15"), kLaptop, 1001, 0}}));
}

// After Table.Clear the recorder is told by Cleared to take zero as its base, so the 3000 counted
// afterwards is added in full: 1000 + 3000 = 4000.
TEST_F(UsageRecorderTest, AClearingLeavesTheUsageAndCountsOnFromZero) {
  At("2026-12-15", "10:00:00");
  auto recorder = Recorder();
  Send(kLaptop, 1000);
  recorder->Save(Table);
  Table.Clear();
  recorder->Cleared();
  recorder->Save(Table);
  EXPECT_EQ(DayRows(), (Rows{{Day("2026-12-15"), kLaptop, 1000, 0}}));
  Send(kLaptop, 3000);  // more than before the clearing
  recorder->Save(Table);
  EXPECT_EQ(DayRows(), (Rows{{Day("2026-12-15"), kLaptop, 4000, 0}}));
}

// Without Cleared, the table's new total of 300 is below the saved 1000, so it is taken as a count
// from zero and all 300 are added: 1000 + 300 = 1300.
TEST_F(UsageRecorderTest, ATotalBelowTheLastSaveCountsFromZero) {
  At("2026-12-15", "10:00:00");
  auto recorder = Recorder();
  Send(kLaptop, 1000);
  recorder->Save(Table);
  Table.Clear();  // cleared without telling the recorder
  Send(kLaptop, 300);
  recorder->Save(Table);
  EXPECT_EQ(DayRows(), (Rows{{Day("2026-12-15"), kLaptop, 1300, 0}}));
}

// The 15 s interval runs 5 s before midnight and 10 s after, so 1500 sent splits 500 / 1000 and 3
// received splits 1 / 2.
TEST_F(UsageRecorderTest, AnIntervalAcrossMidnightIsSplitByTime) {
  At("2026-12-15", "23:59:55");
  auto recorder = Recorder();
  Send(kLaptop, 1500);
  Receive(kLaptop, 3);
  At("2026-12-16", "00:00:10");  // 5 s before midnight, 10 s after
  recorder->Save(Table);
  EXPECT_EQ(DayRows(), (Rows{{Day("2026-12-15"), kLaptop, 500, 1}, {Day("2026-12-16"), kLaptop, 1000, 2}}));
}

// A billing month is keyed by the day it starts: with BillingDay=15, 14 Nov belongs to the month
// from 15 Oct; 15 Nov, 30 Nov and 14 Dec to the month from 15 Nov (10 + 100 + 1000 = 1110); and 15
// Dec starts a new one.
TEST_F(UsageRecorderTest, BillingMonthsFromTheFifteenth) {
  auto recorder = std::unique_ptr<UsageRecorder>();
  At("2026-11-14", "12:00:00");
  recorder = Recorder("[Settings]\nBillingDay=15\n");
  const std::pair<const char*, int64_t> days[] = {
      {"2026-11-14", 1}, {"2026-11-15", 10}, {"2026-11-30", 100}, {"2026-12-14", 1000}, {"2026-12-15", 10000}};
  for (const auto& [date, bytes] : days) {
    At(date, "12:00:00");
    recorder->Save(Table);  // the bytes below then belong to this day alone
    Send(kLaptop, bytes);
    recorder->Save(Table);
  }
  EXPECT_EQ(SqlRows(File(), "SELECT month, sent FROM month_usage ORDER BY month"),
            (Rows{{Day("2026-10-15"), 1}, {Day("2026-11-15"), 1110}, {Day("2026-12-15"), 10000}}));
  // Asking for months from 15 Nov to 15 Dec for the laptop gives both months, the first with the
  // 1110 bytes.
  const std::vector<PeriodUsage> months =
      ReadUsage(File(), UsageGrouping::kMonth, Day("2026-11-15"), Day("2026-12-15"), kLaptop);
  ASSERT_EQ(months.size(), 2u);
  EXPECT_EQ(months[0].Sent, 1110);
  // A changed billing day regroups the stored days.
  recorder = Recorder("[Settings]\nBillingDay=1\n");
  EXPECT_EQ(SqlRows(File(), "SELECT month, sent FROM month_usage ORDER BY month"),
            (Rows{{Day("2026-11-01"), 111}, {Day("2026-12-01"), 11000}}));
}

// With UsageDays=3, saving the fourth day drops 1 Dec, so only the newest three days remain.
TEST_F(UsageRecorderTest, DaysBeyondUsageDaysAreRemoved) {
  At("2026-12-01", "12:00:00");
  auto recorder = Recorder("[Settings]\nUsageDays=3\n");
  for (const char* date : {"2026-12-01", "2026-12-02", "2026-12-03", "2026-12-04"}) {
    At(date, "12:00:00");
    Send(kLaptop, 1);
    recorder->Save(Table);
  }
  EXPECT_EQ(SqlRows(File(), "SELECT day FROM day_usage"),
            (Rows{{Day("2026-12-02")}, {Day("2026-12-03")}, {Day("2026-12-04")}}));
}

// The laptop's running total is 700, 850, 900, 950, 1150, 1250 against a 1000-byte quota: 850
// first passes 800 (80 %), 1150 first passes 1000; the printer's 1250 stays far below the 1M
// default. The month starts 2026-12-01 because the billing day defaults to 1.
TEST_F(UsageRecorderTest, QuotaLinesAppearOnceAtEightyAndAtAHundredPercent) {
  At("2026-12-15", "10:00:00");
  auto recorder = Recorder("[Quotas]\n192.168.20.15=1K\n*=1M\n");
  for (const int64_t bytes : {700, 150, 50, 50, 200, 100}) {
    Send(kLaptop, bytes);
    Send(kPrinter, bytes);
    recorder->Save(Table);
  }
  EXPECT_EQ(Count("Info: Usage: 192.168.20.15 passed 80 % of its quota for the billing month from 2026-12-01 "
                  "(850 of 1000 bytes)"),
            1);
  EXPECT_EQ(Count("Info: Usage: 192.168.20.15 passed its quota for the billing month from 2026-12-01 "
                  "(1150 of 1000 bytes)"),
            1);
  // Only two usage lines in the whole log: no line repeats and none is written for the printer.
  EXPECT_EQ(Count("Usage: "), 2);
  const std::vector<QuotaState> warnings = recorder->Quotas().Warnings();
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].Address, kLaptop);
  EXPECT_EQ(warnings[0].PeriodBytes, 1250);
  // A restart does not warn again for the same month.
  recorder = Recorder("[Quotas]\n192.168.20.15=1K\n*=1M\n");
  Send(kLaptop, 1);
  recorder->Save(Table);
  EXPECT_EQ(Count("Usage: "), 2);
  EXPECT_EQ(recorder->Quotas().Warnings().at(0).PeriodBytes, 1251);
}

// The first save at 23:59:50 succeeds with 100; the next two fail while DiskFull is set, and the
// file keeps only those 100 until the disk recovers.
TEST_F(UsageRecorderTest, AFullDiskKeepsTheIncrementForTheNextSave) {
  At("2026-12-15", "23:59:50");
  auto recorder = Recorder();
  Send(kLaptop, 100);
  recorder->Save(Table);
  DiskFull = true;
  Send(kLaptop, 20);
  recorder->Save(Table);
  At("2026-12-16", "00:00:10");
  Send(kLaptop, 40);
  recorder->Save(Table);
  EXPECT_EQ(DayRows(), (Rows{{Day("2026-12-15"), kLaptop, 100, 0}}));
  DiskFull = false;
  Send(kLaptop, 3);
  recorder->Save(Table);
  // The failed saves' bytes arrive once, each on its own day (20 + half of 40 before midnight).
  EXPECT_EQ(DayRows(), (Rows{{Day("2026-12-15"), kLaptop, 140, 0}, {Day("2026-12-16"), kLaptop, 23, 0}}));
  // Two failed saves but a single error line, and one line when writing works again.
  EXPECT_EQ(Count("Error: Cannot write the usage file " + File().string() + ": database or disk is full"), 1);
  EXPECT_EQ(Count("Info: The usage file " + File().string() + " is written again; no bytes were lost"), 1);
}

// 8192 bytes of 'x' are not a SQLite database; the file is renamed with ".broken-", the clock's
// date and its time 10:00:00 as "100000", its contents kept, and a new file receives the save.
TEST_F(UsageRecorderTest, ADamagedFileIsMovedAsideAndANewOneStarted) {
  At("2026-12-15", "10:00:00");
  WriteFile(File(), std::string(8192, 'x'));
  auto recorder = Recorder();
  Send(kLaptop, 100);
  recorder->Save(Table);
  EXPECT_EQ(DayRows(), (Rows{{Day("2026-12-15"), kLaptop, 100, 0}}));
  const std::filesystem::path aside = File().string() + ".broken-2026-12-15-100000";
  EXPECT_TRUE(ReadFile(aside) == std::string(8192, 'x'));
  EXPECT_EQ(Count("Error: The usage file " + File().string() + " cannot be used (file is not a database); it was "
                  "moved to " + aside.string() + " and a new one is started"),
            1);
}

// A folder at the file's path is renamed by the same pattern, and a new file is created in its
// place.
TEST_F(UsageRecorderTest, AFolderInThePlaceOfTheFileIsMovedAsideToo) {
  At("2026-12-15", "10:00:00");
  std::filesystem::create_directories(File());
  auto recorder = Recorder();
  Send(kLaptop, 100);
  recorder->Save(Table);
  EXPECT_EQ(DayRows(), (Rows{{Day("2026-12-15"), kLaptop, 100, 0}}));
  EXPECT_TRUE(std::filesystem::is_directory(File().string() + ".broken-2026-12-15-100000"));
}

TEST_F(UsageRecorderTest, PagesReadWhileSavesWrite) {
  At("2026-12-15", "10:00:00");
  auto recorder = Recorder("[Quotas]\n*=1K\n");
  std::atomic<bool> done{false};
  std::thread reader([&] {
    while (!done) {
      // PeriodBytes * 5 >= 4000 means at least 800 bytes, 80 % of the 1K quota: a host is listed
      // only once it has passed that mark.
      for (const QuotaState& host : recorder->Quotas().Warnings()) EXPECT_GE(host.PeriodBytes * 5, 4000);
      recorder->Quotas().Hosts();
      const std::vector<PeriodUsage> rows =
          ReadUsage(File(), UsageGrouping::kDay, Day("2026-12-15"), Day("2026-12-15"), std::nullopt);
      // Only two hosts send traffic, so one day can never hold more than two rows, even in the
      // middle of a save.
      EXPECT_LE(rows.size(), 2u);
    }
  });
  for (int save = 0; save < 50; ++save) {
    Send(kLaptop, 100);
    Receive(kPrinter, 30);
    recorder->Save(Table);
  }
  // The reader must stop and be joined before the test leaves scope and the recorder it uses is
  // destroyed.
  done = true;
  reader.join();
  // 50 saves of 100 and 30 bytes give 5000 and 1500, so no save was lost or doubled while the
  // reader ran.
  EXPECT_EQ(DayRows(), (Rows{{Day("2026-12-15"), kLaptop, 5000, 0}, {Day("2026-12-15"), kPrinter, 0, 1500}}));
}

}  // namespace
}  // namespace flowkeeper
