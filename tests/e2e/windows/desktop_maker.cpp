// Puts a known set of windows on the Windows desktop for the end-to-end tests.
//
//   desktop-maker desktop   the windows of an ordinary desktop, one "Twin" in front
//   desktop-maker hung      "Fine", and "Frozen" in front whose thread stops
//                           answering messages
//
// Prints "ready" once every window exists and the front one is in front, then
// waits for a line (or end of input) on standard input, prints
// "hidden-gettext N" (how many WM_GETTEXT the hidden window received) and exits.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

const char kClassName[] = "WindowsListTestWindow";
LONG hidden_gettext = 0;
HWND hidden_window = nullptr;
DWORD main_thread = 0;

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_GETTEXT && window == hidden_window) InterlockedIncrement(&hidden_gettext);
  return DefWindowProcA(window, message, wparam, lparam);
}

HWND MakeWindow(const std::string& title, bool visible) {
  HWND window = CreateWindowExA(0, kClassName, title.c_str(), WS_OVERLAPPEDWINDOW, 10, 10, 200, 100,
                                nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
  if (window == nullptr) {
    std::fprintf(stderr, "desktop-maker: CreateWindowEx(\"%s\") failed: %lu\n", title.c_str(),
                 GetLastError());
    ExitProcess(2);
  }
  if (visible) ShowWindow(window, SW_SHOWNOACTIVATE);
  return window;
}

void Pump() {
  MSG message;
  while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
}

// Brings `window` to the front and keeps pumping until the system agrees.
void PutInFront(HWND window) {
  for (int attempt = 0; attempt < 500; ++attempt) {
    if (GetForegroundWindow() == window) return;
    SetForegroundWindow(window);
    Pump();
    Sleep(10);
  }
  std::fprintf(stderr, "desktop-maker: could not put a window in front\n");
  ExitProcess(2);
}

HANDLE frozen_ready = nullptr;
HANDLE release_frozen = nullptr;

// Owns "Frozen": puts it in front, then stops pumping until released.
DWORD WINAPI FrozenThread(LPVOID) {
  HWND frozen = MakeWindow("Frozen", true);
  PutInFront(frozen);
  Pump();
  SetEvent(frozen_ready);
  WaitForSingleObject(release_frozen, INFINITE);
  return 0;
}

DWORD WINAPI WaitForQuit(LPVOID) {
  char line[64];
  std::fgets(line, sizeof line, stdin);
  PostThreadMessageA(main_thread, WM_QUIT, 0, 0);
  return 0;
}

void MakeDesktop() {
  MakeWindow("Notes", true);
  hidden_window = MakeWindow("Secret", false);
  MakeWindow("", true);
  std::string long_title;
  while (long_title.size() < 300) long_title += "0123456789";
  MakeWindow(long_title, true);
  MakeWindow("a;b", true);
  MakeWindow(" ", true);
  MakeWindow("Line\r\nBreak", true);
  HWND twin = MakeWindow("Twin", true);
  MakeWindow("Twin", true);
  PutInFront(twin);
}

void MakeHungDesktop() {
  MakeWindow("Fine", true);
  frozen_ready = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  release_frozen = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  CreateThread(nullptr, 0, FrozenThread, nullptr, 0, nullptr);
  // Keep answering while the other thread takes the front.
  while (MsgWaitForMultipleObjects(1, &frozen_ready, FALSE, INFINITE, QS_ALLINPUT) !=
         WAIT_OBJECT_0) {
    Pump();
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string scenario = argc > 1 ? argv[1] : "";
  if (scenario != "desktop" && scenario != "hung") {
    std::fprintf(stderr, "usage: desktop-maker desktop|hung\n");
    return 2;
  }
  main_thread = GetCurrentThreadId();
  WNDCLASSA window_class = {};
  window_class.lpfnWndProc = WindowProc;
  window_class.hInstance = GetModuleHandleA(nullptr);
  window_class.lpszClassName = kClassName;
  RegisterClassA(&window_class);

  if (scenario == "desktop") {
    MakeDesktop();
  } else {
    MakeHungDesktop();
  }
  std::printf("ready\n");
  std::fflush(stdout);

  CreateThread(nullptr, 0, WaitForQuit, nullptr, 0, nullptr);
  MSG message;
  while (GetMessageA(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
  if (release_frozen != nullptr) SetEvent(release_frozen);
  std::printf("hidden-gettext %ld\n", hidden_gettext);
  std::fflush(stdout);
  return 0;
}
