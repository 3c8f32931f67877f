// The news server as the user gives it: a host name or address, optionally
// followed by a colon and a port ("news.example.net:563", "[::1]:119",
// "host:nntps"). The account page and "config set hostname" check it as it
// is entered; the socket reads it the same way when it connects.
#pragma once

#include <string>
#include <string_view>

namespace quillet {

struct THostSpec {
  std::string host;      // without brackets and surrounding white space
  std::string portText;  // the text after the colon, leading white space skipped
  bool hasPort = false;  // a colon introduced a port (even an empty one)
};

// Splits a trimmed host setting. "[addr]:port" carries an IPv6
// address; a text with two or more colons and no brackets is an IPv6 address
// without a port; otherwise the first colon separates the port.
THostSpec SplitHostSpec(std::string_view spec);

// The port the text names: a decimal number from 1 to 65535, or the name of
// a TCP service known to the system ("nntp", "nntps"). 0, with the reason in
// *reason, for anything else.
int PortFromText(std::string_view text, std::string* reason = nullptr);

// Empty when the host setting's port (if it has one) is usable; otherwise
// why not. The host itself is not looked up here.
std::string HostSpecProblem(std::string_view spec);

}  // namespace quillet
