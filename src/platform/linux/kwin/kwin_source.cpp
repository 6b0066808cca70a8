// The whole snapshot in one conversation with KWin: take the turn, write the
// script, load it, run it, read its one answer, unload it.
#include "kwin_source.hpp"

#include <string>

#include "kwin_scripting.hpp"
#include "list_windows_script.hpp"
#include "script_file.hpp"
#include "window_answer.hpp"

namespace {

// The script with the line that tells it where to answer.
std::string ScriptFor(const char* caller) {
  return std::string("var caller = \"") + caller + "\";\n" + kListWindowsScript;
}

// The bus's own identity, learnt when the connection was made.
std::string BusId(SessionBus& bus) {
  char* id = dbus_connection_get_server_id(bus.connection());
  std::string copy = id != nullptr ? id : "";
  dbus_free(id);
  return copy;
}

}  // namespace

SourceOpening OpenKWinDesktop(SessionBus& bus) {
  const Deadline& deadline = bus.deadline();  // the run's, set when the bus was opened
  std::string problem;
  // Only KWin's own connection is believed when the window list arrives.
  const PendingReply owner = bus.SendGetNameOwner("org.kde.KWin");
  KWinScripting scripting(bus);  // unloads the script whatever happens below
  if (!scripting.TakeTurn(deadline, problem)) return SourceOpening::Failed(problem);
  const std::string kwin = bus.WaitNameOwner(owner);
  if (kwin.empty()) return SourceOpening::Failed("KWin left the session bus");
  ScriptFile file(BusId(bus), ScriptFor(bus.UniqueName()), problem);
  if (file.path().empty()) return SourceOpening::Failed(problem);
  if (!scripting.Load(file.path(), deadline, problem) || !scripting.Run(deadline, problem)) {
    return SourceOpening::Failed(problem);
  }
  file.Remove();  // read while KWin ran it

  // The script has made its call by now; it is on its way or already here.
  Message answer = bus.WaitForCall(kwin, kScriptBusName, "Windows", deadline.LeftMs(1));
  if (answer == nullptr) {
    return SourceOpening::Failed("KWin's script gave no window list within 2 s");
  }
  std::unique_ptr<SnapshotSource> snapshot = ReadWindowAnswer(answer.get(), problem);
  if (snapshot == nullptr) return SourceOpening::Failed(problem);
  // KDE Plasma on Wayland tells no program the time since the last input.
  return SourceOpening::Opened(std::move(snapshot));
}
