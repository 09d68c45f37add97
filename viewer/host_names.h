// The host-name list: turning a name source's lines into address "=" name entries.
#pragma once

#include "viewer/host_table.h"
#include "viewer/quick_list.h"

#include <QString>

#include <string>
#include <string_view>
#include <vector>

namespace flowlens {

// Longest name kept for an address, in characters.
inline constexpr int kNameLength = 15;

// Steps 4 and 5 of loading the names: each line, cut before its first "<",
// becomes key "=" value (fields 0 and 1 at "=", trimmed of codes 0 to 32, the
// value cut to kNameLength characters) or is deleted when its value is empty;
// then the list is switched to sorted.
void TidyHostNames(TQuickList& names);

// The names of `hosts` for display, by Lookup of each address; empty where unknown.
std::vector<QString> DisplayNames(const std::vector<HostLine>& hosts, TQuickList& names);

// The first `count` characters of `text`: code points when the text is valid
// UTF-8, else bytes, so a cut never splits a character.
std::string CutCharacters(std::string_view text, int count);

}  // namespace flowlens
