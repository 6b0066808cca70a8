// windows-list: one snapshot of the desktop as a short semicolon-separated
// report: the idle time, then every visible top-level window that has a title,
// the window in front marked.
#include <cstdio>

#include "desktop_api.hpp"
#include "report.hpp"

namespace {

// How long a window's thread may take to hand over its title. A thread that
// has stopped pumping messages would otherwise hold the run forever.
constexpr UINT kTitleTimeoutMs = 100;

// Fills `title` with the window's text; false when it has none. A window that
// does not answer in time keeps its row: the caption the system holds for it
// is read instead, which asks nothing of the window's own thread.
bool TakeTitle(HWND window, char (&title)[kTitleBufferSize]) {
  DWORD_PTR length = 0;
  if (!SendMessageTimeoutA(window, WM_GETTEXT, kTitleBufferSize, reinterpret_cast<LPARAM>(title),
                           SMTO_ABORTIFHUNG | SMTO_BLOCK, kTitleTimeoutMs, &length)) {
    length = static_cast<DWORD_PTR>(GetWindowTextA(window, title, kTitleBufferSize));
  }
  title[kTitleBufferSize - 1] = '\0';  // the row never reads past the buffer
  return length != 0 && title[0] != '\0';
}

}  // namespace

BOOL CALLBACK EnumWindowsProc(HWND window, LPARAM /*data*/) {
  // Hidden windows are most of a desktop's windows and never get a row: sending
  // them a message would only cost time, or wait on a thread that does not answer.
  if (window == nullptr || !IsWindowVisible(window)) return TRUE;
  char title[kTitleBufferSize] = "";
  if (!TakeTitle(window, title)) return TRUE;
  // Asked row by row, after the title, so each mark says what was in front then.
  WriteWindowRow(GetForegroundWindow() == window, title);
  return TRUE;
}

int main() {
  if (const char* problem = ConnectToDesktop()) {
    std::fprintf(stderr, "windows-list: %s\n", problem);
    return 1;
  }
  WriteBannerLine();

  LASTINPUTINFO last_input = {sizeof last_input, 0};
  const BOOL knows_last_input = GetLastInputInfo(&last_input);
  const DWORD now = GetTickCount();
  // Without a time of last input there is nothing to measure from; 0 keeps the line readable.
  WriteIdleLine(knows_last_input ? IdleSeconds(now, last_input.dwTime) : 0);

  WriteHeaderLine();
  EnumWindows(EnumWindowsProc, 0);
  return ReportWriteFailed() ? 1 : 0;
}
