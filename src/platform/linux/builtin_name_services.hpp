// Name lookups (a host name in DISPLAY or a D-Bus address; libdbus looking a
// user up) kept to what the program's own C library holds.
//
// A statically linked C library reads /etc/nsswitch.conf and loads every
// other name service it lists (systemd, mdns4_minimal, sss, ...) from the
// system's shared libraries; that load crashes the static program, even on
// the C library it was built with (passwd: files systemd, and a user that
// only systemd knows). The static program therefore keeps to the services
// built into it: /etc/hosts and DNS, /etc/passwd and /etc/group. A program
// that loads the C library at start (WINDOWS_LIST_STATIC=OFF) loads the
// system's services as any program does, and this does nothing there.
#pragma once

// Before the first lookup; costs a read of /etc/nsswitch.conf, so called
// only where a lookup may follow.
void KeepNameLookupsBuiltIn();
