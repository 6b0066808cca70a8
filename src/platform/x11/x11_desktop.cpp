// The Windows calls of the program, answered from an X11 desktop.
//
// EnumWindows sends the requests for every window up front and then, window by
// window, collects the answers and calls the callback; the callback's own
// questions about that window are answered from what was collected. The server
// answers one connection's requests in order, so each window's front answer
// still comes from after its title was read, as if asked one by one.
#include <cstdint>
#include <cstring>
#include <optional>

#include "desktop_api.hpp"
#include "title_text.hpp"
#include "window_queries.hpp"
#include "x11_session.hpp"

namespace {

// The answers for the window the enumeration is visiting.
std::optional<WindowAnswers> visiting;

HWND HandleOf(xcb_window_t window) {
  return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(window));
}

xcb_window_t WindowOf(HWND handle) {
  return static_cast<xcb_window_t>(reinterpret_cast<std::uintptr_t>(handle));
}

// Outside an enumeration (or about another window) the questions go to the
// server there and then.
const WindowAnswers& AnswersFor(HWND handle) {
  if (visiting && HandleOf(visiting->window) == handle) return *visiting;
  static WindowAnswers asked;
  asked = {};
  if (Session().connection != nullptr) {
    const DesktopShape shape = ReadDesktopShape();
    asked = CollectWindowAnswers(SendWindowRequests(WindowOf(handle), shape), shape);
  }
  return asked;
}

// Copies the title as the 8-bit get-text request does, cut to fit with its NUL,
// and never in the middle of a character.
std::size_t CopyTitle(HWND window, char* buffer, std::size_t capacity) {
  if (buffer == nullptr || capacity == 0) return 0;
  const std::string& title = AnswersFor(window).title;
  const std::size_t length = Utf8CutLength(title, capacity - 1);
  std::memcpy(buffer, title.data(), length);
  buffer[length] = '\0';
  return length;
}

}  // namespace

BOOL WINAPI EnumWindows(WNDENUMPROC callback, LPARAM data) {
  xcb_connection_t* connection = Session().connection;
  if (connection == nullptr) return FALSE;
  const DesktopShape shape = ReadDesktopShape();
  std::vector<WindowRequests> requests;
  requests.reserve(shape.windows.size());
  for (const xcb_window_t window : shape.windows) {
    requests.push_back(SendWindowRequests(window, shape));
  }
  xcb_flush(connection);

  std::size_t next = 0;
  bool go_on = true;
  while (go_on && next < requests.size()) {
    visiting = CollectWindowAnswers(requests[next++], shape);
    go_on = callback(HandleOf(visiting->window), data) != FALSE;
  }
  visiting.reset();
  for (; next < requests.size(); ++next) DiscardWindowRequests(requests[next], shape);
  return TRUE;
}

BOOL WINAPI IsWindowVisible(HWND window) { return AnswersFor(window).visible; }

LRESULT WINAPI SendMessageTimeoutA(HWND window, UINT message, WPARAM wparam, LPARAM lparam,
                                   UINT /*flags*/, UINT /*timeout_ms*/, PDWORD_PTR result) {
  // Titles are properties kept by the server: reading one never waits on the window's client.
  if (message != WM_GETTEXT) return 0;
  const std::size_t length = CopyTitle(window, reinterpret_cast<char*>(lparam), wparam);
  if (result != nullptr) *result = length;
  return TRUE;
}

int WINAPI GetWindowTextA(HWND window, LPSTR text, int max_count) {
  if (max_count <= 0) return 0;
  return static_cast<int>(CopyTitle(window, text, static_cast<std::size_t>(max_count)));
}

HWND WINAPI GetForegroundWindow() {
  if (visiting) return HandleOf(visiting->front);
  if (Session().connection == nullptr) return nullptr;
  const DesktopShape shape = ReadDesktopShape();
  return HandleOf(CollectFront(SendFrontRequest(shape), shape));
}
