// Which display names to hand to xcb for the user's DISPLAY.
#pragma once

#include <string>
#include <vector>

// The names to try in turn for display (DISPLAY's value): "localhost" is
// resolved here, as the loopback addresses 127.0.0.1 and then ::1, and every
// other name is left to xcb as it is. ssh's X11 forwarding sets
// DISPLAY=localhost:10.0; a statically linked C library reads /etc/hosts
// itself but cannot load the name services that some systems answer
// "localhost" from (systemd's myhostname), and the name means the loopback
// anyway. xcb chooses the credentials by the address it is connected to, so
// the server sees the same client either way.
std::vector<std::string> DisplayNamesToTry(const std::string& display);

// Whether xcb reaches `display` (a name DisplayNamesToTry gave) over TCP, and
// so looks its host up: a host other than "unix" before the display number,
// with no protocol or a network one.
bool ReachedOverTcp(const std::string& display);
