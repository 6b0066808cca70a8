#include "wayland_companion.hpp"

#include "boot_clock.hpp"
#include "idle_protocols.hpp"
#include "kwin_wayland_source.hpp"

WaylandCompanion::WaylandCompanion(std::unique_ptr<WaylandDisplay> display)
    : display_(std::move(display)), watch_(BootMilliseconds) {}

std::unique_ptr<WaylandCompanion> WaylandCompanion::Open(const std::string& name,
                                                         std::string& problem, bool& silent) {
  // Only connecting and the first round trip keep to a deadline; after that
  // the companion waits on the connection itself.
  namespace ip = idle_protocols;
  std::unique_ptr<WaylandDisplay> display = WaylandDisplay::Connect(
      name, Deadline(kDesktopAnswerMs),
      {ip::kSeat, ip::kExtNotifier, ip::kKdeIdle, kPlasmaWindowManagement}, problem, &silent);
  if (display == nullptr) return nullptr;
  if (IdleWatch::Choose(*display) == IdleWatch::Protocol::kNone) return nullptr;
  std::unique_ptr<WaylandCompanion> companion(new WaylandCompanion(std::move(display)));
  // The notifications count from now: one round trip makes sure they exist.
  const bool watching = companion->watch_.Start(*companion->display_);
  companion->windows_ = PlasmaWindowTracker::Start(*companion->display_);
  if (!watching || !companion->display_->RoundTrip(*companion)) {
    problem = "the Wayland display \"" + name + "\" did not answer";
    silent = companion->display_->timed_out();
    if (silent) problem += " within " + std::to_string(kDesktopAnswerMs / 1000) + " s";
    return nullptr;
  }
  // The list read whole once, so that a KWin that stands still at the first
  // snapshot is taken at its word too.
  std::vector<CompanionWindow> rows;
  companion->Windows(Deadline(kDesktopAnswerMs), rows);
  return companion;
}

void WaylandCompanion::OnEvent(EventReader& event) {
  watch_.OnEvent(event);
  if (windows_ != nullptr) windows_->OnEvent(event);
}

bool WaylandCompanion::ReadAvailable() {
  // Seats may come and go; a connection that fails means the compositor is gone.
  return display_->ReadAvailable(*this) && watch_.FollowSeats(*display_);
}

WindowsRead WaylandCompanion::Windows(const Deadline& deadline,
                                      std::vector<CompanionWindow>& rows) {
  rows.clear();
  if (windows_ == nullptr) return WindowsRead::kUnavailable;
  display_->SetDeadline(deadline);
  std::vector<Toplevel> toplevels;
  if (!windows_->Refresh(*display_, *this, toplevels)) return WindowsRead::kUnavailable;
  for (const Toplevel& toplevel : toplevels) rows.push_back({toplevel.title, toplevel.front});
  return display_->timed_out() ? WindowsRead::kAsLastTold : WindowsRead::kCurrent;
}
