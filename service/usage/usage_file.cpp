// Opening the usage file, converting one kept for one router, and moving a damaged one aside for a new one.
#include "service/usage/usage_recorder.h"

#include "service/log.h"
#include "service/usage/usage_schema.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace flowkeeper {

namespace {

// "-2026-12-15-094712": the clock's local date and time, for a moved file's name.
std::string StampOf(double clock_days) {
  const DayNumber day = DayOfClock(clock_days);
  const auto seconds =
      static_cast<int>(std::min(86399LL, std::llround((clock_days - MidnightOfDay(day)) * 86400.0)));
  char time[16];
  std::snprintf(time, sizeof time, "-%02d%02d%02d", seconds / 3600 % 24, seconds / 60 % 60, seconds % 60);
  std::string stamp = "-";
  stamp.append(FormatDay(day)).append(time);
  return stamp;
}

}  // namespace

void UsageRecorder::Convert() {
  try {
    const std::string done = ConvertUsageFile(FilePath, MainRouter);
    if (!done.empty()) LogInfo(done);
  } catch (const SqliteError&) {
    // A file that cannot be opened or read: opening the store says why and deals with it.
  }
}

void UsageRecorder::OpenStore(bool starting) {
  // Each failure is logged once, not at every save, until a write succeeds again.
  const auto fail = [this](const std::string& line) {
    if (!Failing) LogError(line + "; the bytes counted are kept and written at a later save");
    Failing = true;
  };
  try {
    Store = Open(FilePath, BillingDay);
    return;
  } catch (const UsageSchemaError& error) {
    // A file of another layout is left untouched: at the start that ends the start.
    if (starting) throw;
    return fail(error.what());
  } catch (const SqliteError& error) {
    const std::string line = "Cannot open the usage file " + FilePath.string() + ": " + error.what();
    // A healthy record the service may not use stays where it is: the start ends with the reason.
    if (error.Denied() && starting) {
      LogError(line);
      throw std::runtime_error(line);
    }
    if (!error.Damaged()) return fail(line);
    if (!MoveAside(error.what())) return;
  }
  try {
    Store = Open(FilePath, BillingDay);
  } catch (const SqliteError& error) {
    fail("Cannot start a new usage file " + FilePath.string() + ": " + error.what());
  }
}

void UsageRecorder::ReplaceIfLost() {
  if (Store == nullptr) return;
  const std::string reason = Store->Lost();
  if (reason.empty()) return;
  Store.reset();
  if (FileIdentity::Of(FilePath).Exists) {
    if (!MoveAside(reason)) return;
  } else {
    LogError("The usage file " + FilePath.string() + " cannot be used (" + reason + "); a new one is started");
  }
  OpenStore(false);
}

bool UsageRecorder::MoveAside(const std::string& reason) {
  const std::filesystem::path aside = FilePath.string() + ".broken" + StampOf(Clock.NowAsDays());
  std::error_code error;
  std::filesystem::rename(FilePath, aside, error);
  if (error) {
    if (!Failing) {
      LogError("The usage file " + FilePath.string() + " cannot be used (" + reason +
               ") and cannot be moved aside: " + error.message());
    }
    Failing = true;
    return false;
  }
  // The write-ahead log belongs to the moved file; the shared-memory index is rebuilt from it.
  std::filesystem::rename(FilePath.string() + "-wal", aside.string() + "-wal", error);
  std::filesystem::remove(FilePath.string() + "-shm", error);
  LogError("The usage file " + FilePath.string() + " cannot be used (" + reason + "); it was moved to " +
           aside.string() + " and a new one is started");
  return true;
}

}  // namespace flowkeeper
