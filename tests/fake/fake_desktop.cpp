/*
 * Stands in for the desktop by defining the Windows functions themselves, answering from one
 * script and logging to one list. ScriptFakeDesktop replaces the script and resets the log and the
 * foreground position together, so each test should call it first. Handles are just the scripted
 * ids cast to HWND, which lets a lookup turn a handle back into its scripted window.
 */
#include "fake_desktop.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "standard_streams.hpp"

namespace {

FakeDesktopScript desktop;
std::vector<std::string> calls;
std::size_t foreground_calls = 0;

std::string Hex(HWND window) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%lx",
                static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(window)));
  return text;
}

// Null matches nothing, even if the script lists a window with id 0; among duplicate ids the first
// wins. The pointer refers into the script, so it lasts only until the next ScriptFakeDesktop.
const FakeWindow* Find(HWND window) {
  const auto id = reinterpret_cast<std::uintptr_t>(window);
  for (const FakeWindow& candidate : desktop.windows) {
    if (candidate.id == id && id != 0) return &candidate;
  }
  return nullptr;
}

std::string Flags(UINT flags) {
  std::string names;
  if (flags & SMTO_ABORTIFHUNG) names += "ABORTIFHUNG|";
  if (flags & SMTO_BLOCK) names += "BLOCK|";
  if (flags & ~(SMTO_ABORTIFHUNG | SMTO_BLOCK)) names += "other|";
  // Drops the trailing separator: both known flags give "ABORTIFHUNG|BLOCK", and no flags give an
  // empty string.
  if (!names.empty()) names.pop_back();
  return names;
}

// Copies the text as the 8-bit get-text request does: cut to fit, NUL-terminated.
std::size_t CopyText(const std::string& text, char* buffer, std::size_t capacity) {
  if (capacity == 0) return 0;
  // One byte is kept for the terminator: "Notes" with capacity 4 copies "Not" and returns 3. The
  // zero check above keeps the subtraction from wrapping.
  const std::size_t length = std::min(text.size(), capacity - 1);
  std::memcpy(buffer, text.data(), length);
  buffer[length] = '\0';
  return length;
}

}  // namespace

void ScriptFakeDesktop(FakeDesktopScript script) {
  desktop = std::move(script);
  calls.clear();
  foreground_calls = 0;
}

// Refers to the live list, so later calls show up in it and a new script empties it.
const std::vector<std::string>& RecordedCalls() { return calls; }

HWND FakeHandle(std::uintptr_t id) { return reinterpret_cast<HWND>(id); }

const char* ConnectToDesktop() {
  calls.push_back("ConnectToDesktop");
  PrepareStandardStreams();
  return desktop.connect_failure;
}

BOOL WINAPI EnumWindows(WNDENUMPROC callback, LPARAM data) {
  calls.push_back("EnumWindows data=" + std::to_string(data));
  for (const FakeWindow& window : desktop.windows) {
    const BOOL go_on = callback(FakeHandle(window.id), data);
    // Logged after the callback returns, so the calls it made itself appear before this line.
    calls.push_back("EnumWindowsProc " + Hex(FakeHandle(window.id)) + " -> " +
                    std::to_string(go_on));
    if (!go_on) break;
  }
  calls.push_back("EnumWindows returns");
  return TRUE;
}

BOOL WINAPI IsWindowVisible(HWND window) {
  calls.push_back("IsWindowVisible " + Hex(window));
  const FakeWindow* found = Find(window);
  return found != nullptr && found->visible;
}

LRESULT WINAPI SendMessageTimeoutA(HWND window, UINT message, WPARAM wparam, LPARAM lparam,
                                   UINT flags, UINT timeout_ms, PDWORD_PTR result) {
  calls.push_back("SendMessageTimeoutA " + Hex(window) + " " +
                  (message == WM_GETTEXT ? std::string("WM_GETTEXT") : std::to_string(message)) +
                  " limit=" + std::to_string(wparam) + " flags=" + Flags(flags) +
                  " timeout=" + std::to_string(timeout_ms));
  const FakeWindow* found = Find(window);
  // A hung window and a failing one look alike here: zero, with the buffer and the result left
  // untouched.
  if (found == nullptr || found->answer != TextAnswer::kReplies || message != WM_GETTEXT) return 0;
  const std::size_t copied = CopyText(found->text, reinterpret_cast<char*>(lparam), wparam);
  if (result != nullptr) *result = copied;
  return 1;
}

int WINAPI GetWindowTextA(HWND window, LPSTR text, int max_count) {
  calls.push_back("GetWindowTextA " + Hex(window) + " limit=" + std::to_string(max_count));
  const FakeWindow* found = Find(window);
  // Unlike the message request, a window that hangs still yields its text here. Failure empties
  // the buffer, provided it has room for a terminator.
  if (found == nullptr || found->answer == TextAnswer::kFails || max_count <= 0) {
    if (max_count > 0) text[0] = '\0';
    return 0;
  }
  return static_cast<int>(CopyText(found->text, text, static_cast<std::size_t>(max_count)));
}

HWND WINAPI GetForegroundWindow() {
  calls.push_back("GetForegroundWindow");
  if (desktop.foreground.empty()) return nullptr;
  // With foreground {16, 32} successive calls give 0x10, 0x20, 0x20. The empty check above keeps
  // size() - 1 from wrapping.
  const std::size_t answer = std::min(foreground_calls++, desktop.foreground.size() - 1);
  return FakeHandle(desktop.foreground[answer]);
}

BOOL WINAPI GetLastInputInfo(PLASTINPUTINFO info) {
  calls.push_back("GetLastInputInfo cbSize=" + std::to_string(info->cbSize));
  // The caller must fill in cbSize beforehand; a wrong size fails just as a scripted failure does.
  if (desktop.last_input_fails || info->cbSize != sizeof(LASTINPUTINFO)) {
    info->dwTime = 0xDEADBEEF;  // a failed query leaves nothing trustworthy behind
    return FALSE;
  }
  info->dwTime = desktop.last_input;
  return TRUE;
}

DWORD WINAPI GetTickCount() {
  calls.push_back("GetTickCount");
  // Stands still until the next script, so idle times computed from it are exact.
  return desktop.tick_count;
}
