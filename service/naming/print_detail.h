// Turns the router's RouterOS "print detail" output into records of items and sorted "address=name" entries.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace flowkeeper {

// Trims characters 0 to 32 from both ends, then joins the words separated by
// runs of spaces (code 32 only) with single commas; tabs and other characters
// stay inside words.
std::string SpacesToCommas(std::string_view text);

// One entry "address=name" from a record's comma-joined items. Items are split
// by the delimited-text rules (delimiter ",", quote '"', characters 1 to 32
// skip between items and end an unquoted item, a doubled quote inside a quoted
// item stands for one quote, a quoted item without its closing quote runs to
// the end of the text, a "," at the very end adds an empty item). A key's
// value comes from the first item whose text before its first "=" equals the
// key without regard to ASCII letter case; it is empty when no item matches.
// Every double quote is removed from the name. A NUL ends the text.
std::string EntryFromRecord(std::string_view address_key, std::string_view name_key, std::string_view items);

// The entries of a whole command output, which a NUL ends: lines (split at
// CR, LF or CR LF, see common::LineReader) are appended to a record text
// without anything in between, and every empty line closes a record (an empty
// record gives "="). Lines after the last empty line give nothing. The
// result is sorted with EntryLess.
std::vector<std::string> ParseEntries(std::string_view output, std::string_view name_key);

// Calls `record` with the text of every record of a whole command output, cut
// as ParseEntries cuts them (lines joined, an empty line closes a record, a
// NUL ends the output).
void ForEachRecord(std::string_view output, const std::function<void(std::string_view)>& record);

// One record's items: its words joined by SpacesToCommas, then split by the
// delimited-text rules of EntryFromRecord.
std::vector<std::string> RecordItems(std::string_view record);

// The value of the first item whose text before its first "=" equals `key`
// without regard to ASCII letter case, double quotes removed; empty when none.
std::string ItemValue(const std::vector<std::string>& items, std::string_view key);

// The flag letters of a record: the items made of capital letters A to Z
// between the entry's number (the last all-digit item before the first
// "key=value" item, so a "Flags: ..." legend that joined the first record is
// passed over) and the first "key=value" item or ";;;" comment mark. Empty
// when the record has no number.
std::string RecordFlags(const std::vector<std::string>& items);

// Ascending order of the whole entry text, ASCII letters compared without
// regard to case, every other byte by its unsigned value.
bool EntryLess(std::string_view a, std::string_view b);

}  // namespace flowkeeper
