// ext-list-titles: the titles of ext_foreign_toplevel_list_v1 as the
// program's own reader of that list gets them from the compositor in
// WAYLAND_DISPLAY, one a line, in the list's order, as report rows show them
// (valid UTF-8, cut to 254 bytes, CR and LF as spaces; untitled windows have
// none). windows-list itself
// never reports that list alone (it cannot tell the window in front), so the
// tests compare this with what windows-list reads from the wlroots list of the
// same compositor. Status 1 and one line on standard error when it cannot.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "cosmic_source.hpp"
#include "deadline.hpp"
#include "wayland_display.hpp"

namespace {

class TitlePrinter final : public WindowVisitor {
 public:
  bool Visit(const WindowFacts& window) override {
    if (window.title.empty()) return true;  // no row, as in the report
    std::string row(window.title);
    for (char& c : row) {
      if (c == '\r' || c == '\n') c = ' ';
    }
    std::printf("%s\n", row.c_str());
    return true;
  }
};

}  // namespace

int main() {
  const char* name = std::getenv("WAYLAND_DISPLAY");
  if (name == nullptr || *name == '\0') {
    std::fprintf(stderr, "ext-list-titles: WAYLAND_DISPLAY is not set\n");
    return 1;
  }
  std::string problem;
  const Deadline deadline(kDesktopAnswerMs);
  std::unique_ptr<WaylandDisplay> display =
      WaylandDisplay::Connect(name, deadline, {kExtToplevelList}, problem);
  SourceOpening opening;
  if (display != nullptr) opening = OpenExtToplevelList(*display);
  if (display != nullptr && opening.source == nullptr && opening.problem.empty()) {
    problem = "the compositor offers no ext_foreign_toplevel_list_v1";
  }
  if (opening.source == nullptr) {
    std::fprintf(stderr, "ext-list-titles: %s\n",
                 (opening.problem.empty() ? problem : opening.problem).c_str());
    return 1;
  }
  TitlePrinter printer;
  opening.source->VisitWindows(printer);
  return 0;
}
