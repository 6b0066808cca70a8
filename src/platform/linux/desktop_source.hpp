// What the Linux program asks of a desktop, whichever desktop it is: X11, a
// wlroots compositor, KWin or GNOME Shell. The Windows calls of the program are
// written once over this (win32_over_source.cpp); each desktop answers it from
// its own folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

// The most windows a snapshot keeps, far above any real desktop: a peer that
// lists more is not believed, and memory stays bounded whatever it sends.
constexpr std::size_t kMaxWindows = 65536;

// One top-level window as the desktop reports it.
struct WindowFacts {
  std::uintptr_t handle = 0;  // nonzero, and no two windows of one snapshot share it
  bool visible = false;
  std::string_view title;  // valid UTF-8, at most the report's 254 bytes
  // The window in front when this window's title was read (0: none). A desktop
  // that answers in one piece gives every window the same.
  std::uintptr_t front = 0;
};

class WindowVisitor {
 public:
  // Called once per window, top-most first; false ends the visit.
  virtual bool Visit(const WindowFacts& window) = 0;

 protected:
  ~WindowVisitor() = default;
};

class DesktopSource {
 public:
  virtual ~DesktopSource() = default;
  // Milliseconds since the last keyboard or mouse input; false where the
  // desktop does not tell (then the report says 0).
  virtual bool IdleMilliseconds(std::uint32_t& idle_ms) = 0;
  // Every top-level window in the order the desktop lists them.
  virtual void VisitWindows(WindowVisitor& visitor) = 0;
};

// What trying one kind of desktop gave: a source when it is this desktop and it
// answered; a problem (one line, for standard error) when it is this desktop
// but it cannot be read; neither when it is some other desktop.
struct SourceOpening {
  std::unique_ptr<DesktopSource> source;
  std::string problem;

  static SourceOpening NotThisDesktop() { return {}; }
  // `why` becomes one line whatever a desktop put in it (a script's error, say).
  static SourceOpening Failed(std::string why) {
    for (char& c : why) {
      if (c == '\n' || c == '\r') c = ' ';
    }
    return {nullptr, std::move(why)};
  }
  static SourceOpening Opened(std::unique_ptr<DesktopSource> source) {
    return {std::move(source), {}};
  }
};
