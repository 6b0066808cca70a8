// The one connection to the X server, and what is learned about it once.
// Every wait on the server ends by the run's deadline: while the session is
// open, an alarm shuts the connection's socket at the deadline
// (socket_alarm.hpp), which ends any wait inside xcb.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "deadline.hpp"

struct Atoms {
  xcb_atom_t net_client_list_stacking;
  xcb_atom_t net_client_list;
  xcb_atom_t net_active_window;
  xcb_atom_t net_wm_name;
  xcb_atom_t utf8_string;
  xcb_atom_t compound_text;
  xcb_atom_t wm_state;
};

struct X11Session {
  xcb_connection_t* connection = nullptr;
  xcb_window_t root = XCB_NONE;
  Atoms atoms{};
  // The MIT-SCREEN-SAVER extension's major opcode; 0 when the server has none.
  std::uint8_t screensaver_opcode = 0;
};

// Connects to the display in DISPLAY by `deadline`; null when done, otherwise
// one line saying why not.
const char* OpenX11Session(const Deadline& deadline);
// The session opened then; its connection is null before that, or when the
// display could not be opened.
const X11Session& Session();
// Closes the connection and stops the alarm.
void CloseX11Session();

// The reply to request `sequence`, or null for an error, a lost connection or
// a passed deadline (after which every wait fails at once). Free with std::free.
void* AwaitReply(unsigned int sequence);
// Sends every request still queued (the alarm ends a wait for room in the
// socket).
void FlushRequests();
// Whether the server stopped answering (the deadline passed) or the
// connection broke: then the answers so far are not the whole desktop.
bool X11SessionFailed();
// One line saying so, naming the display.
const char* X11NoAnswerProblem();

// xcb hands replies over to be freed by the caller.
template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

template <typename T>
Reply<T> Own(T* reply) {
  return Reply<T>(reply, &std::free);
}

template <typename T>
Reply<T> Await(unsigned int sequence) {
  return Own(static_cast<T*>(AwaitReply(sequence)));
}
