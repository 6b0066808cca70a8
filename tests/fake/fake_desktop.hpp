// A scripted desktop behind the program's Windows calls, for unit tests. It
// answers from a script and records every call, in order, as a line of text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "desktop_api.hpp"

enum class TextAnswer {
  kReplies,  // the window's thread answers WM_GETTEXT with `text`
  kHangs,    // its thread never answers; the system still holds `text` as the caption
  kFails,    // the request fails outright (the window is gone): no text at all
};

struct FakeWindow {
  std::uintptr_t id = 0;  // the handle's value; 0 is the null handle
  bool visible = true;
  std::string text;
  TextAnswer answer = TextAnswer::kReplies;
};

struct FakeDesktopScript {
  std::vector<FakeWindow> windows;  // in the order the enumeration delivers them
  // One answer per GetForegroundWindow call, the last one repeated; 0 means no window.
  std::vector<std::uintptr_t> foreground;
  DWORD tick_count = 0;
  DWORD last_input = 0;
  bool last_input_fails = false;
  const char* connect_failure = nullptr;  // what ConnectToDesktop answers
};

// Replaces the desktop and forgets the calls recorded so far.
void ScriptFakeDesktop(FakeDesktopScript script);

// Every call since the script was set, e.g. "IsWindowVisible 0x10".
const std::vector<std::string>& RecordedCalls();

HWND FakeHandle(std::uintptr_t id);
