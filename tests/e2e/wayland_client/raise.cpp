/*
 * Turns a key press into the right to activate a window. The seat and keyboard listeners record
 * the focused surface and the serial of the latest press; RaiseAfterKeyPress waits on that state,
 * trades the serial for a token and activates the window with it. The listeners run only while
 * events are dispatched, so the state changes during the waits.
 */
#include "raise.hpp"

#include <unistd.h>

#include <string>

namespace wayland_windows {

namespace {

wl_keyboard* keyboard;
wl_surface* keyboard_focus;
std::uint32_t last_press_serial;
// Set by each press, cleared only just before `armed` is called.
bool press_unused;

// The descriptor belongs to the client, so an unused keymap still has to be closed.
void OnKeymap(void*, wl_keyboard*, std::uint32_t, std::int32_t fd, std::uint32_t) { close(fd); }
void OnEnter(void*, wl_keyboard*, std::uint32_t, wl_surface* surface, wl_array*) {
  keyboard_focus = surface;
}
void OnLeave(void*, wl_keyboard*, std::uint32_t, wl_surface*) { keyboard_focus = nullptr; }
void OnKey(void*, wl_keyboard*, std::uint32_t serial, std::uint32_t, std::uint32_t,
           std::uint32_t state) {
  // A release would overwrite the serial of the press, which the token needs.
  if (state != WL_KEYBOARD_KEY_STATE_PRESSED) return;
  last_press_serial = serial;
  press_unused = true;
}
void OnModifiers(void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                 std::uint32_t) {}
// The seat is bound at version 5, so this event can arrive, and libwayland aborts on a missing
// handler.
void OnRepeatInfo(void*, wl_keyboard*, std::int32_t, std::int32_t) {}
const wl_keyboard_listener keyboard_listener = {OnKeymap, OnEnter,     OnLeave,
                                                OnKey,    OnModifiers, OnRepeatInfo};

// Headless, the seat gets a keyboard only once input is injected.
void OnSeatCapabilities(void*, wl_seat*, std::uint32_t capabilities) {
  const bool has_keyboard = (capabilities & WL_SEAT_CAPABILITY_KEYBOARD) != 0;
  if (has_keyboard && keyboard == nullptr) {
    keyboard = wl_seat_get_keyboard(seat);
    wl_keyboard_add_listener(keyboard, &keyboard_listener, nullptr);
  } else if (!has_keyboard && keyboard != nullptr) {
    wl_keyboard_release(keyboard);
    keyboard = nullptr;
    // A released keyboard sends no leave event, so the focus is cleared here.
    keyboard_focus = nullptr;
  }
}
void OnSeatName(void*, wl_seat*, const char*) {}
const wl_seat_listener seat_listener = {OnSeatCapabilities, OnSeatName};

// Lives on the stack of TokenForLastPress, which stays there until the handler has filled it in.
struct TokenWait {
  std::string token;
  bool done = false;
};
void OnTokenDone(void* data, xdg_activation_token_v1*, const char* token) {
  auto* wait = static_cast<TokenWait*>(data);
  wait->token = token;
  wait->done = true;
}
const xdg_activation_token_v1_listener token_listener = {OnTokenDone};

std::string TokenForLastPress() {
  TokenWait wait;
  xdg_activation_token_v1* token = xdg_activation_v1_get_activation_token(activation);
  xdg_activation_token_v1_add_listener(token, &token_listener, &wait);
  xdg_activation_token_v1_set_serial(token, last_press_serial, seat);
  xdg_activation_token_v1_set_surface(token, keyboard_focus);
  xdg_activation_token_v1_commit(token);
  WaitFor([&] { return wait.done; }, "an activation token");
  xdg_activation_token_v1_destroy(token);
  return wait.token;
}

}  // namespace

void TrackKeyboard() {
  if (seat != nullptr) wl_seat_add_listener(seat, &seat_listener, nullptr);
}

void RaiseAfterKeyPress(Window& window, const std::function<void()>& armed) {
  if (seat == nullptr || activation == nullptr) Fail("the compositor cannot raise windows");
  WaitFor([] { return keyboard_focus != nullptr; }, "the keyboard focus");
  // Cleared before the caller is told to press, so an earlier press does not count and a quick one
  // is not lost.
  press_unused = false;
  armed();
  // The focus is checked again because the token names the focused surface.
  WaitFor([] { return press_unused && keyboard_focus != nullptr; }, "a key press");
  xdg_activation_v1_activate(activation, TokenForLastPress().c_str(), window.surface());
  WaitFor([&] { return window.activated(); }, "the raised window to get the focus");
}

}  // namespace wayland_windows
