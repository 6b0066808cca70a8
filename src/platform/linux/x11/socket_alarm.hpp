// The run's deadline over every wait on the X server, without a thread: a
// timer signal at the deadline shuts the connection's socket, which ends any
// wait inside xcb (xcb then finds the connection broken). xcb waits without a
// time limit in its connect (for the server's greeting, or on a full listen
// queue) and in any read of a reply that has arrived in part; with the alarm
// set, the program can wait on xcb as plainly as any client does.
#pragma once

#include "deadline.hpp"

// Sets the alarm for `deadline`, watching the descriptor the next socket
// opened will get (the lowest free one, as xcb_connect will open it).
void SetSocketAlarm(const Deadline& deadline);
// The connection's own descriptor, once xcb has it.
void WatchSocket(int fd);
// Whether the deadline passed while the alarm was set.
bool SocketAlarmRang();
// Stops the alarm before the socket is closed, so that a descriptor number
// reused later is never shut.
void ClearSocketAlarm();
