/*
 * Splits a host setting into a host and a port text, then turns the port text into a number:
 * either decimal digits or a TCP service name looked up in the system's services database.
 * HostSpecProblem chains the two so a setting can be checked without connecting.
 */
#include "common/host_spec.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <algorithm>

#include "platform/text.h"

namespace quillet {

THostSpec SplitHostSpec(std::string_view spec) {
  THostSpec out;
  spec = Trim(spec);
  if (spec.empty()) return out;
  // A bracketed form like "[::1]:119" gives host "::1" and port text "119"; with no closing
  // bracket the whole text stays the host and there is no port.
  if (spec.front() == '[') {
    const auto close = spec.find(']');
    if (close == std::string_view::npos) {
      out.host = std::string(spec);
      return out;
    }
    out.host = std::string(Trim(spec.substr(1, close - 1)));
    const std::string_view rest = TrimLeft(spec.substr(close + 1));
    if (!rest.empty() && rest.front() == ':') {
      out.hasPort = true;
      out.portText = std::string(TrimLeft(rest.substr(1)));
    }
    return out;
  }
  // Two or more colons without brackets, as in "fe80::1", can only be a bare IPv6 address, so no
  // port is split off.
  if (std::count(spec.begin(), spec.end(), ':') >= 2) {
    out.host = std::string(spec);
    return out;
  }
  const auto colon = spec.find(':');
  if (colon == std::string_view::npos) {
    out.host = std::string(spec);
    return out;
  }
  out.hasPort = true;
  out.host = std::string(Trim(spec.substr(0, colon)));
  out.portText = std::string(TrimLeft(spec.substr(colon + 1)));
  return out;
}

int PortFromText(std::string_view text, std::string* reason) {
  const auto refuse = [&](std::string why) {
    if (reason) *reason = std::move(why);
    return 0;
  };
  if (text.empty()) return refuse("no port after the colon");
  // The port text is cut to 64 characters so the message stays short however long the input is.
  const std::string shown(text.substr(0, 64));
  const std::string why = "the port \"" + shown + "\" is neither a number from 1 to 65535 nor a known service name";
  if (text.front() >= '0' && text.front() <= '9') {
    long value = 0;
    for (const char c : text) {
      if (c < '0' || c > '9') return refuse(why);
      value = value * 10 + (c - '0');
      // Checking after every digit stops before the value can overflow: "70000" is refused at its
      // fifth digit. "0" passes the loop and is refused by the range test below.
      if (value > 65535) return refuse(why);
    }
    return value >= 1 ? static_cast<int>(value) : refuse(why);
  }
  const std::string name(text);
  struct servent entry {};
  struct servent* found = nullptr;
  char buf[1024];
  if (name.size() > 255 || getservbyname_r(name.c_str(), "tcp", &entry, buf, sizeof buf, &found) != 0 ||
      found == nullptr) {
    return refuse(why);
  }
  // The lookup returns the port in network byte order, so ntohs turns it back into a host number.
  const int port = ntohs(static_cast<uint16_t>(found->s_port));
  return port >= 1 ? port : refuse(why);
}

std::string HostSpecProblem(std::string_view spec) {
  const THostSpec split = SplitHostSpec(spec);
  std::string reason;
  if (split.hasPort && PortFromText(split.portText, &reason) == 0) return reason;
  return {};
}

}  // namespace quillet
