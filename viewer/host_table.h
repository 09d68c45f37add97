// One table text of the service read into host lines, and the grid and chart rules applied to it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace flowlens {

// Host lines from this one on (counting from 1) share the "Other" series, and
// show a grid row under "Only show active machines" only while they move data.
inline constexpr int kOtherFromLine = 30;

// One host line of a table: "address,SendSpeed,RecvSpeed,SendTotal,RecvTotal".
struct HostLine {
  std::string Address;     // field 0 of the line cut before "<", untrimmed
  int64_t SendSpeed = 0;   // bytes per second
  int64_t RecvSpeed = 0;
  int64_t SendTotal = 0;   // bytes
  int64_t RecvTotal = 0;
  int64_t SpeedSum = 0;    // fields 1 + 2 of the uncut line: the "Current speed" order
};

// A signed 64-bit decimal field; 0 when empty or not a valid integer.
int64_t ReadInt64(std::string_view field);

// Reads one host line; missing or non-numeric fields read as 0, a line
// without "," is a host whose address is the whole cut line.
HostLine ParseHostLine(std::string_view line);

// The "Current speed" comparison of two host lines read whole (not cut):
// 0 for equal SendSpeed + RecvSpeed, 1 when a's sum is smaller, else -1.
int CompareSpeed(std::string_view a, std::string_view b);

struct TableOptions {
  bool Live = true;        // a live table fills the grid; a replayed one does not
  bool BySpeed = false;    // "Sort by:" on "Current speed"
  bool ActiveOnly = true;  // "Only show active machines (> 30)"
};

struct TablePlot {
  int Position = 0;  // stack position in both charts
  int Host = 0;      // index into TableView::Hosts
};

// What one table shows.
struct TableView {
  std::vector<HostLine> Hosts;  // the host lines in grid order
  std::vector<int> Rows;        // Hosts that get grid rows 1, 2, ... (live tables only)
  int RowCount = 1;             // the grid's row count afterwards, header row included
  std::vector<TablePlot> Plots; // chart points of host lines 1 to 29
  bool PlotOther = false;       // 31 host lines or more: an "Other" point as well
  int OtherPosition = 0;
  int64_t SendSpeedSum = 0, RecvSpeedSum = 0, SendTotalSum = 0, RecvTotalSum = 0;
  int64_t OtherSendSpeed = 0, OtherRecvSpeed = 0;
};

// Applies the table rules to a fetched table (page lines or a history
// segment). The first line (head and header) and the last line (closing HTML
// or a segment's empty line) are dropped before the optional speed sort, so
// no host is lost to it. A host line whose series tag (StrToIP of its
// address) was already charted by this table gets no chart point, and the
// stack positions stay contiguous, so one table can never ask the charts for
// an impossible move; likewise "Other" is left out when a host of the table
// holds its tag (0.0.0.0).
TableView BuildTableView(const std::vector<std::string>& lines, const TableOptions& options);

}  // namespace flowlens
