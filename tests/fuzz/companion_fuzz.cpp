// windows-list-idled's copy of KWin's window list, and windows-list reading
// what the companion passes on: KWin on the other end of a socket pair says
// the input and nothing more; the companion takes two snapshots of it over the
// one connection, and each goes through the companion's socket format into
// the program's report. The input is read as the companion's rows too.
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "companion_socket.hpp"
#include "deadline.hpp"
#include "plasma_window_tracker.hpp"
#include "report_check.hpp"
#include "snapshot_source.hpp"
#include "wayland_display.hpp"

namespace {

class Companion final : public EventHandler {
 public:
  explicit Companion(PlasmaWindowTracker& tracker) : tracker_(tracker) {}
  void OnEvent(EventReader& event) override { tracker_.OnEvent(event); }

 private:
  PlasmaWindowTracker& tracker_;
};

// The rows as windows-list reads them from the companion.
void CheckRows(std::string_view rows) {
  std::vector<CompanionWindow> windows;
  if (ReadCompanionRows(rows, windows) != CompanionRowsRead::kListed) return;
  auto snapshot = std::make_unique<SnapshotSource>();
  for (const CompanionWindow& window : windows) snapshot->AddWindow(window.title, window.front);
  CheckReport(SourceOpening::Opened(std::move(snapshot)));
}

void Snapshot(WaylandDisplay& display, PlasmaWindowTracker& tracker, Companion& events) {
  display.SetDeadline(Deadline(kDesktopAnswerMs));
  std::vector<Toplevel> rows;
  if (!tracker.Refresh(display, events, rows)) return;
  std::vector<CompanionWindow> windows;
  for (const Toplevel& row : rows) windows.push_back({row.title, row.front});
  const std::string passed_on = CompanionRows(windows);
  std::vector<CompanionWindow> read;
  if (ReadCompanionRows(passed_on, read) != CompanionRowsRead::kListed ||
      read.size() != windows.size()) {
    Broken("the companion's rows read back whole", passed_on);
  }
  CheckRows(passed_on);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  CheckRows(input);
  int kwin = -1;
  const int fd = PeerSaying(data, size, kwin);
  if (fd < 0) return 0;
  std::string problem;
  auto display = WaylandDisplay::Open(fd, "fuzz", Deadline(kDesktopAnswerMs),
                                      {"org_kde_plasma_window_management"}, problem);
  if (display != nullptr) {
    if (auto tracker = PlasmaWindowTracker::Start(*display)) {
      Companion events(*tracker);
      Snapshot(*display, *tracker, events);
      Snapshot(*display, *tracker, events);
    }
  }
  close(kwin);
  return 0;
}
