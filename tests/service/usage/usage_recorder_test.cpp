// The usage record on a real SQLite file: increments, restarts, clearings, midnight, billing months, quotas, faults.
#include "service/usage/usage_recorder.h"

#include "service/log.h"
#include "service/traffic/address.h"
#include "service/traffic/sniff.h"
#include "tests/support/temp_dir.h"
#include "tests/service/usage/usage_sql.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <functional>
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
  FullDiskStore(const std::filesystem::path& path, int billing_day, const bool& full)
      : UsageStore(path, billing_day), Full(full) {}
  void Write(std::string_view router, const std::vector<PeriodUsage>& rows) override {
    if (Full) throw SqliteError(SQLITE_FULL, "database or disk is full");
    UsageStore::Write(router, rows);
  }

 private:
  const bool& Full;
};

class UsageRecorderTest : public testing::Test {
 protected:
  UsageRecorderTest() {
    InstallLog(std::make_shared<TSniffLogger>(Home / "Flowkeeper.log"));
    Table.AddNetwork("192.168.20.0", "255.255.252.0");
  }
  ~UsageRecorderTest() override { InstallLog(nullptr); }

  // The main router's recorder, with the quotas of [Quotas].
  std::unique_ptr<UsageRecorder> Recorder(const std::string& ini = "") {
    const common::IniFile settings_file = common::IniFile::Parse(ini);
    UsageSettings settings = UsageSettings::Read(settings_file);
    settings.Quotas = QuotaTable::Parse(settings_file.ReadSectionLines("Quotas"));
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
    const int h = std::stoi(std::string(time, 2)), m = std::stoi(std::string(time + 3, 2)),
              s = std::stoi(std::string(time + 6, 2));
    Clock.SetDays(MidnightOfDay(*ParseDay(date)) + (h * 3600 + m * 60 + s) / 86400.0);
  }
  void Send(uint32_t host, int64_t bytes) { Table.AddTraffic(host, kOutside, bytes); }
  void Receive(uint32_t host, int64_t bytes) { Table.AddTraffic(kOutside, host, bytes); }
  Rows DayRows() const { return SqlRows(File(), "SELECT day, address, sent, received FROM day_usage ORDER BY 1, 2"); }
  static DayNumber Day(const char* date) { return static_cast<DayNumber>(*ParseDay(date)); }
  int Count(const std::string& part) const {
    const std::string log = ReadFile(Home / "Flowkeeper.log");
    int found = 0;
    for (size_t at = log.find(part); at != std::string::npos; at = log.find(part, at + 1)) ++found;
    return found;
  }

  TempDir Home{"flowkeeper-usage"};
  common::ManualClock Clock{0};
  TSniff Table;
  bool DiskFull = false;
};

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
  EXPECT_EQ(DayRows(), (Rows{{Day("2026-12-15"), kLaptop, 1001, 0}}));
}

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

TEST_F(UsageRecorderTest, AnIntervalAcrossMidnightIsSplitByTime) {
  At("2026-12-15", "23:59:55");
  auto recorder = Recorder();
  Send(kLaptop, 1500);
  Receive(kLaptop, 3);
  At("2026-12-16", "00:00:10");  // 5 s before midnight, 10 s after
  recorder->Save(Table);
  EXPECT_EQ(DayRows(), (Rows{{Day("2026-12-15"), kLaptop, 500, 1}, {Day("2026-12-16"), kLaptop, 1000, 2}}));
}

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
  const UsageSlice months =
      ReadUsage(File(), "main", UsageGrouping::kMonth, Day("2026-11-15"), Day("2026-12-15"), kLaptop, std::nullopt, 10);
  ASSERT_EQ(months.Rows.size(), 2u);
  EXPECT_EQ(months.Rows[0].Sent, 1110);
  // The totals of all hosts by billing month add up the same days.
  const std::vector<PeriodUsage> totals =
      ReadUsageTotals(File(), "main", UsageGrouping::kMonth, Day("2026-10-15"), Day("2026-12-15"), 15);
  ASSERT_EQ(totals.size(), 3u);
  EXPECT_EQ(totals[1].Period, Day("2026-11-15"));
  EXPECT_EQ(totals[1].Sent, 1110);
  // A changed billing day regroups the stored days.
  recorder = Recorder("[Settings]\nBillingDay=1\n");
  EXPECT_EQ(SqlRows(File(), "SELECT month, sent FROM month_usage ORDER BY month"),
            (Rows{{Day("2026-11-01"), 111}, {Day("2026-12-01"), 11000}}));
}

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
  EXPECT_EQ(Count("Error: Cannot write the usage file " + File().string() + ": database or disk is full"), 1);
  EXPECT_EQ(Count("Info: The usage file " + File().string() + " is written again; no bytes were lost"), 1);
}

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

TEST_F(UsageRecorderTest, AFolderInThePlaceOfTheFileIsMovedAsideToo) {
  At("2026-12-15", "10:00:00");
  std::filesystem::create_directories(File());
  auto recorder = Recorder();
  Send(kLaptop, 100);
  recorder->Save(Table);
  EXPECT_EQ(DayRows(), (Rows{{Day("2026-12-15"), kLaptop, 100, 0}}));
  EXPECT_TRUE(std::filesystem::is_directory(File().string() + ".broken-2026-12-15-100000"));
}

TEST_F(UsageRecorderTest, AFileLostWhileRunningIsReplacedAtTheNextSaveAndTheIncrementKept) {
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> damage;
    bool moved_aside;  // what is left at the path is moved aside
    const char* reason;
  };
  const Case cases[] = {
      {"truncated to nothing", [](const auto& file) { std::filesystem::resize_file(file, 0); }, true,
       "it was truncated from "},
      {"cut short by a byte",
       [](const auto& file) { std::filesystem::resize_file(file, std::filesystem::file_size(file) - 1); }, true,
       "it was truncated from "},
      {"removed", [](const auto& file) { std::filesystem::remove(file); }, false,
       "it was removed while the service ran"},
      {"replaced", [](const auto& file) {
         std::filesystem::remove(file);
         WriteFile(file, "");
       }, true, "another file took its place while the service ran"},
  };
  At("2026-12-15", "10:00:00");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(Home.Path());
    std::filesystem::create_directories(Home.Path());
    auto recorder = Recorder();
    Send(kLaptop, 100);
    recorder->Save(Table);
    c.damage(File());
    Send(kLaptop, 20);
    recorder->Save(Table);
    EXPECT_EQ(DayRows(), (Rows{{Day("2026-12-15"), kLaptop, 20, 0}}));
    const std::filesystem::path aside = File().string() + ".broken-2026-12-15-100000";
    EXPECT_EQ(std::filesystem::exists(aside), c.moved_aside);
    EXPECT_EQ(Count("Error: The usage file " + File().string() + " cannot be used (" + c.reason), 1);
    Send(kLaptop, 3);
    recorder->Save(Table);
    EXPECT_EQ(DayRows(), (Rows{{Day("2026-12-15"), kLaptop, 23, 0}}));
  }
}

TEST_F(UsageRecorderTest, ASymbolicLinkEndsTheStartAndItsTargetIsLeftAlone) {
  const std::filesystem::path other = Home / "other.db";
  Recorder();  // a healthy file made by an earlier run
  std::filesystem::rename(File(), other);
  const std::string before = ReadFile(other);
  std::filesystem::create_symlink(other, File());
  try {
    Recorder();
    ADD_FAILURE() << "started";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(std::string(error.what()),
              "Cannot open the usage file " + File().string() + ": it is a symbolic link, which is not followed");
  }
  EXPECT_TRUE(std::filesystem::is_symlink(File()));
  EXPECT_EQ(ReadFile(other), before);
  EXPECT_FALSE(std::filesystem::exists(other.string() + "-wal"));
}

// The start of a recorder on `home`'s usage file in a child process running as
// the unprivileged user `nobody`: its exit code 0 when the start ended with a
// permission error, 1 when it started, 2 for any other end.
int StartAsNobody(const std::filesystem::path& home) {
  const pid_t child = ::fork();
  if (child == 0) {
    int code = 2;
    if (::setgid(65534) == 0 && ::setuid(65534) == 0) {
      try {
        InstallLog(std::make_shared<TSniffLogger>(home / "nobody.log"));
        common::ManualClock clock(MidnightOfDay(*ParseDay("2026-12-15")));
        TSniff table;
        UsageRecorder recorder(home / "usage.db", UsageSettings{}, clock);
        recorder.Start(table);
        code = 1;
      } catch (const std::runtime_error& error) {
        code = std::string(error.what()).find("Permission denied") != std::string::npos ? 0 : 2;
      }
    }
    ::_exit(code);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 3;
}

TEST_F(UsageRecorderTest, AHealthyFileTheUserMayNotUseEndsTheStartAndStaysWhereItIs) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  struct Case {
    const char* name;
    std::filesystem::perms file, folder;
  };
  using std::filesystem::perms;
  const Case cases[] = {
      {"unreadable", perms::owner_read | perms::owner_write, perms::all},
      {"read-only", perms::owner_read | perms::owner_write | perms::others_read, perms::all},
      {"folder closed to new files", perms::all, perms::owner_all | perms::others_read | perms::others_exec},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(Home.Path());
    std::filesystem::create_directories(Home.Path());
    {
      auto recorder = Recorder();
      Send(kLaptop, 100);
      recorder->Save(Table);
    }
    const std::string before = ReadFile(File());
    WriteFile(Home / "nobody.log", "");
    std::filesystem::permissions(Home / "nobody.log", perms::all);
    std::filesystem::permissions(File(), c.file);
    std::filesystem::permissions(Home.Path(), c.folder);
    EXPECT_EQ(StartAsNobody(Home.Path()), 0) << ReadFile(Home / "nobody.log");
    std::filesystem::permissions(Home.Path(), perms::owner_all);
    EXPECT_EQ(ReadFile(File()), before);
    for (const auto& entry : std::filesystem::directory_iterator(Home.Path())) {
      EXPECT_EQ(entry.path().string().find(".broken"), std::string::npos) << entry.path();
    }
    EXPECT_NE(ReadFile(Home / "nobody.log").find("Error: Cannot open the usage file " + File().string()),
              std::string::npos);
  }
}

TEST_F(UsageRecorderTest, PagesReadWhileSavesWrite) {
  At("2026-12-15", "10:00:00");
  auto recorder = Recorder("[Quotas]\n*=1K\n");
  std::atomic<bool> done{false};
  std::thread reader([&] {
    while (!done) {
      for (const QuotaState& host : recorder->Quotas().Warnings()) EXPECT_GE(host.PeriodBytes * 5, 4000);
      recorder->Quotas().Hosts();
      const UsageSlice slice = ReadUsage(File(), "main", UsageGrouping::kDay, Day("2026-12-15"), Day("2026-12-15"),
                                         std::nullopt, std::nullopt, 10);
      EXPECT_LE(slice.Rows.size(), 2u);
    }
  });
  for (int save = 0; save < 50; ++save) {
    Send(kLaptop, 100);
    Receive(kPrinter, 30);
    recorder->Save(Table);
  }
  done = true;
  reader.join();
  EXPECT_EQ(DayRows(), (Rows{{Day("2026-12-15"), kLaptop, 5000, 0}, {Day("2026-12-15"), kPrinter, 0, 1500}}));
}

}  // namespace
}  // namespace flowkeeper
