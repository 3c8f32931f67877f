// Cutting lines out of a receive buffer, shared by the test news server's
// sessions and the test NNTP client.
#pragma once

#include <cstddef>
#include <string>

namespace quillet {

// The next whole line of in from pos (LF or CR LF, line end dropped) into
// line, and pos moved past it; false, with nothing moved, when no LF follows.
inline bool TakeLine(const std::string& in, std::size_t& pos, std::string& line) {
  const std::size_t nl = in.find('\n', pos);
  if (nl == std::string::npos) return false;
  std::size_t end = nl;
  if (end > pos && in[end - 1] == '\r') --end;
  line.assign(in, pos, end - pos);
  pos = nl + 1;
  return true;
}

}  // namespace quillet
