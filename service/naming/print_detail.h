// Turns the router's RouterOS "print detail" output into sorted "address=name" entries.
#pragma once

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

// Ascending order of the whole entry text, ASCII letters compared without
// regard to case, every other byte by its unsigned value.
bool EntryLess(std::string_view a, std::string_view b);

}  // namespace flowkeeper
