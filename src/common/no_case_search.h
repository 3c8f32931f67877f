// Substring search without regard to ASCII case, over a text in place: no
// copy, no allocation. Bytes outside A-Z (UTF-8 sequences included) must
// match exactly. This is the search of the chooser's filter and of the
// multi-group search, which run it over every record of a store.
#pragma once

#include <string_view>

namespace quillet {

// Whether text contains needle, letters A-Z and a-z taken as equal. An empty
// needle is found in every text.
bool ContainsNoCase(std::string_view text, std::string_view needle);

}  // namespace quillet
