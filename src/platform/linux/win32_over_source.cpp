// The Windows calls of the program, answered by the desktop source chosen at
// start. EnumWindows walks the source's windows; the callback's questions
// about the window being visited are answered from what the source said of it.
#include <cstring>
#include <string>

#include "boot_clock.hpp"
#include "desktop_api.hpp"
#include "desktop_connection.hpp"
#include "title_text.hpp"

namespace {

HWND HandleOf(std::uintptr_t id) { return reinterpret_cast<HWND>(id); }

// The window the enumeration is visiting; null outside an enumeration.
const WindowFacts* visiting = nullptr;

class EnumerationVisitor final : public WindowVisitor {
 public:
  EnumerationVisitor(WNDENUMPROC callback, LPARAM data) : callback_(callback), data_(data) {}
  bool Visit(const WindowFacts& window) override {
    visiting = &window;
    const bool go_on = callback_(HandleOf(window.handle), data_) != FALSE;
    visiting = nullptr;
    return go_on;
  }

 private:
  WNDENUMPROC callback_;
  LPARAM data_;
};

// Outside an enumeration a question takes a look at the desktop of its own.
class Lookup final : public WindowVisitor {
 public:
  explicit Lookup(HWND wanted) : wanted_(wanted) {}
  bool Visit(const WindowFacts& window) override {
    if (!seen_any_) front = window.front;  // what a one-off question would get
    seen_any_ = true;
    if (wanted_ == nullptr) return false;
    if (HandleOf(window.handle) != wanted_) return true;
    facts = window;
    title_.assign(window.title);  // outlives the visit
    facts.title = title_;
    return false;
  }
  WindowFacts facts;  // all empty when the window is not listed
  std::uintptr_t front = 0;

 private:
  HWND wanted_;
  bool seen_any_ = false;
  std::string title_;
};

template <typename Answer>
auto Ask(HWND window, Answer answer) {
  if (visiting != nullptr && HandleOf(visiting->handle) == window) return answer(*visiting);
  Lookup lookup(window);
  if (DesktopSource* source = ConnectedDesktop()) source->VisitWindows(lookup);
  return answer(lookup.facts);
}

// Copies the title as the 8-bit get-text request does, cut to fit with its NUL,
// and never in the middle of a character.
std::size_t CopyTitle(HWND window, char* buffer, std::size_t capacity) {
  if (buffer == nullptr || capacity == 0) return 0;
  return Ask(window, [&](const WindowFacts& facts) {
    const std::size_t length = Utf8CutLength(facts.title, capacity - 1);
    std::memcpy(buffer, facts.title.data(), length);
    buffer[length] = '\0';
    return length;
  });
}

}  // namespace

BOOL WINAPI EnumWindows(WNDENUMPROC callback, LPARAM data) {
  DesktopSource* source = ConnectedDesktop();
  if (source == nullptr || callback == nullptr) return FALSE;
  EnumerationVisitor visitor(callback, data);
  source->VisitWindows(visitor);
  return TRUE;
}

BOOL WINAPI IsWindowVisible(HWND window) {
  return Ask(window, [](const WindowFacts& facts) { return facts.visible ? TRUE : FALSE; });
}

LRESULT WINAPI SendMessageTimeoutA(HWND window, UINT message, WPARAM wparam, LPARAM lparam,
                                   UINT /*flags*/, UINT /*timeout_ms*/, PDWORD_PTR result) {
  // Every desktop here keeps titles itself: reading one never waits on the window's program.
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
  if (visiting != nullptr) return HandleOf(visiting->front);
  Lookup lookup(nullptr);
  if (DesktopSource* source = ConnectedDesktop()) source->VisitWindows(lookup);
  return HandleOf(lookup.front);
}

// Milliseconds since boot, suspended time included, like the Windows tick count;
// kept to 32 bits so that it wraps where the Windows counter does.
DWORD WINAPI GetTickCount() { return static_cast<DWORD>(BootMilliseconds()); }

// The desktop tells how long ago the last input was; its time is that much before now.
BOOL WINAPI GetLastInputInfo(PLASTINPUTINFO info) {
  DesktopSource* source = ConnectedDesktop();
  std::uint32_t idle_ms = 0;
  if (source == nullptr || info == nullptr || info->cbSize != sizeof(LASTINPUTINFO) ||
      !source->IdleMilliseconds(idle_ms)) {
    return FALSE;
  }
  info->dwTime = GetTickCount() - idle_ms;
  return TRUE;
}
