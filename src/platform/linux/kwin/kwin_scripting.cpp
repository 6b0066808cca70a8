#include "kwin_scripting.hpp"

#include <time.h>

#include <string>

namespace {

constexpr char kKWin[] = "org.kde.KWin";
constexpr int kUnloadTimeoutMs = 250;
// Between two tries at something another party is still busy with.
constexpr long kRetryPauseNs = 2'000'000;

void Pause() {
  const timespec pause{0, kRetryPauseNs};
  nanosleep(&pause, nullptr);
}

Message ScriptingCall(const char* method) {
  return MethodCall(kKWin, "/Scripting", "org.kde.kwin.Scripting", method);
}

Message UnloadCall() {
  const char* name = kScriptName;
  Message call = ScriptingCall("unloadScript");
  dbus_message_append_args(call.get(), DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID);
  return call;
}

bool ReadInt32(const Message& reply, dbus_int32_t& value) {
  return reply != nullptr &&
         dbus_message_get_args(reply.get(), nullptr, DBUS_TYPE_INT32, &value, DBUS_TYPE_INVALID);
}

// Why KWin did not `what`: the bus's error, or the deadline (the bus says
// NoReply for a call whose time ran out, which tells a user nothing).
std::string NotDone(const char* what, const std::string& error, const Deadline& deadline) {
  std::string problem = std::string("KWin did not ") + what + " the script that lists its windows";
  if (deadline.Passed() && error == DBUS_ERROR_NO_REPLY) {
    return problem + " within " + std::to_string(kDesktopAnswerMs / 1000) + " s";
  }
  return problem + " (" + error + ")";
}

}  // namespace

KWinScripting::~KWinScripting() {
  if (!load_sent_) return;
  // Sent without waiting for KWin to confirm: the bus hands it to KWin before
  // it lets the next run take its turn, which ends when this run disconnects.
  Message call = UnloadCall();
  bus_.Send(call, kUnloadTimeoutMs);
  bus_.Flush();
}

bool KWinScripting::TakeTurn(const Deadline& deadline, std::string& problem) {
  const char* name = kScriptBusName;
  const dbus_uint32_t flags = DBUS_NAME_FLAG_DO_NOT_QUEUE;
  for (;;) {
    Message call =
        MethodCall(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, "RequestName");
    dbus_message_append_args(call.get(), DBUS_TYPE_STRING, &name, DBUS_TYPE_UINT32, &flags,
                             DBUS_TYPE_INVALID);
    std::string error;
    Message reply = bus_.Call(call, deadline.LeftMs(1), &error);
    dbus_uint32_t answer = 0;
    if (reply == nullptr || !dbus_message_get_args(reply.get(), nullptr, DBUS_TYPE_UINT32, &answer,
                                                   DBUS_TYPE_INVALID)) {
      problem = "the session bus did not give windows-list its name " + std::string(name) + " (" +
                error + ")";
      return false;
    }
    if (answer == DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER) return true;
    // Another run is taking its snapshot: they take a few milliseconds each.
    if (deadline.Passed()) {
      problem = "another windows-list run kept KWin busy for 2 s";
      return false;
    }
    Pause();
  }
}

bool KWinScripting::Load(const std::string& path, const Deadline& deadline, std::string& problem) {
  const char* file = path.c_str();
  const char* name = kScriptName;
  for (bool taken = false;; taken = true) {
    Message call = ScriptingCall("loadScript");
    dbus_message_append_args(call.get(), DBUS_TYPE_STRING, &file, DBUS_TYPE_STRING, &name,
                             DBUS_TYPE_INVALID);
    // Once sent, the script may be loaded even if no answer comes in time.
    load_sent_ = true;
    std::string error;
    Message reply = bus_.Call(call, deadline.LeftMs(1), &error);
    dbus_int32_t id = -1;
    const bool answered = ReadInt32(reply, id);
    if (answered && id >= 0) {
      id_ = id;
      return true;
    }
    if (!answered && !taken) {
      problem = NotDone("load", error, deadline);
      return false;
    }
    // The name is taken. As this run holds the turn, the script is one that a
    // killed run left behind, or the last run's, which KWin unloads a moment
    // after it was asked to. Once it was seen taken, the taken name is what
    // kept the script out, whatever the last try met as the time ran out.
    if (!answered || deadline.Passed()) {
      problem = "KWin keeps an earlier script of windows-list loaded";
      return false;
    }
    Unload(deadline.LeftMs(1));
    Pause();
  }
}

bool KWinScripting::Run(const Deadline& deadline, std::string& problem) {
  // The script's object is /Scripting/Script<id> on Plasma 6 and /<id> on
  // Plasma 5; only the one that exists runs it. Both calls travel together.
  const std::string paths[] = {"/Scripting/Script" + std::to_string(id_),
                               "/" + std::to_string(id_)};
  PendingReply pending[2];
  for (int i = 0; i < 2; ++i) {
    Message call = MethodCall(kKWin, paths[i].c_str(), "org.kde.kwin.Script", "run");
    pending[i] = bus_.Send(call, deadline.LeftMs(1));
  }
  std::string errors[2];
  bool ran = false;
  for (int i = 0; i < 2; ++i) ran = bus_.Wait(pending[i], &errors[i]) != nullptr || ran;
  if (ran) return true;
  const std::string& error = errors[0] == DBUS_ERROR_UNKNOWN_OBJECT ? errors[1] : errors[0];
  problem = NotDone("run", error, deadline);
  return false;
}

void KWinScripting::Unload(int timeout_ms) { bus_.Call(UnloadCall(), timeout_ms); }
