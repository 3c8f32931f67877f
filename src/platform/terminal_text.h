// Text from outside (a news server, an article, a file) on its way to a
// terminal: control characters are shown escaped so that a subject holding
// an escape sequence cannot rewrite the user's screen.
#pragma once

#include <string>
#include <string_view>

namespace quillet {

// s with every C0 control byte, DEL, C1 control character (U+0080-U+009F)
// and every byte that is not part of valid UTF-8 written as "\xNN"; other
// UTF-8 text passes unchanged. Tab is escaped too: it would break the
// column layout of a listing.
std::string EscapeControlChars(std::string_view s);

}  // namespace quillet
