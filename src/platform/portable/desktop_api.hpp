// The subset of the Windows desktop API that windows-list uses, declared for
// platforms without <windows.h>. Names, types and values follow Windows so
// that the program logic reads the same everywhere; each platform layer
// (the Linux layer, the test fake) defines these functions in its own files.
#pragma once

#include <cstdint>

#include "desktop_session.hpp"

#define CALLBACK
#define WINAPI
#define TRUE 1
#define FALSE 0

using BOOL = int;
using UINT = unsigned int;
using DWORD = std::uint32_t;  // 32 bits on every platform, as on Windows
using DWORD_PTR = std::uintptr_t;
using PDWORD_PTR = DWORD_PTR*;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;
using LPSTR = char*;

struct HWND__;
using HWND = HWND__*;  // opaque: only ever compared

using WNDENUMPROC = BOOL(CALLBACK*)(HWND, LPARAM);

struct LASTINPUTINFO {
  UINT cbSize;
  DWORD dwTime;
};
using PLASTINPUTINFO = LASTINPUTINFO*;

constexpr UINT WM_GETTEXT = 0x000D;
constexpr UINT SMTO_BLOCK = 0x0001;
constexpr UINT SMTO_ABORTIFHUNG = 0x0002;

BOOL WINAPI EnumWindows(WNDENUMPROC callback, LPARAM data);
BOOL WINAPI IsWindowVisible(HWND window);
LRESULT WINAPI SendMessageTimeoutA(HWND window, UINT message, WPARAM wparam, LPARAM lparam,
                                   UINT flags, UINT timeout_ms, PDWORD_PTR result);
int WINAPI GetWindowTextA(HWND window, LPSTR text, int max_count);
HWND WINAPI GetForegroundWindow();
BOOL WINAPI GetLastInputInfo(PLASTINPUTINFO info);
DWORD WINAPI GetTickCount();
