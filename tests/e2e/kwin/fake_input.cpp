// kwin-fake-input: one small pointer motion that KWin counts as user input,
// through KWin's fake input protocol, for the idle tests.
//
// KWin serves org_kde_kwin_fake_input only to a client that a .desktop file
// names (Exec= its exact path, X-KDE-Wayland-Interfaces=org_kde_kwin_fake_input),
// present before KWin started; kwin_desktop.py puts one in place.
//   org_kde_kwin_fake_input requests: 0 authenticate (string application,
//   string reason), 1 pointer_motion (fixed dx, fixed dy), ...
// Exit status 0 once KWin has taken the motion, 2 when it could not be sent.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "wayland_display.hpp"

namespace {

constexpr std::uint16_t kAuthenticate = 0, kPointerMotion = 1;
constexpr std::uint32_t kOnePixel = 256;  // wl_fixed: 24.8
constexpr auto kMinusOnePixel = static_cast<std::uint32_t>(-256);

struct NoEvents final : EventHandler {
  void OnEvent(EventReader&) override {}
};

int Fail(const std::string& why) {
  std::fprintf(stderr, "kwin-fake-input: %s\n", why.c_str());
  return 2;
}

}  // namespace

int main() {
  const char* name = std::getenv("WAYLAND_DISPLAY");
  std::string problem;
  auto display = WaylandDisplay::Connect(name != nullptr ? name : "", Deadline(kDesktopAnswerMs),
                                         {"org_kde_kwin_fake_input"}, problem);
  if (display == nullptr) return Fail(problem);
  const WaylandDisplay::Global* global = display->FindGlobal("org_kde_kwin_fake_input");
  if (global == nullptr) return Fail("no org_kde_kwin_fake_input");
  const std::uint32_t fake_input = display->Bind(*global, 1);
  display->Send(fake_input, kAuthenticate,
                RequestWriter().String("windows-list tests").String("input for the idle tests"));
  // Over and back, so that the pointer ends where it was.
  display->Send(fake_input, kPointerMotion, RequestWriter().Uint(kOnePixel).Uint(kOnePixel));
  display->Send(fake_input, kPointerMotion,
                RequestWriter().Uint(kMinusOnePixel).Uint(kMinusOnePixel));
  NoEvents none;
  if (!display->RoundTrip(none)) return Fail("KWin did not take the motion");
  return 0;
}
