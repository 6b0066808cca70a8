#include "extension_state.hpp"

#include <algorithm>
#include <string_view>
#include <vector>

#include "extension_files.hpp"
#include "title_text.hpp"

namespace {

constexpr char kExtensionUuid[] = "windows-list@quorbelin-drovenik";
constexpr char kShellPath[] = "/org/gnome/Shell";
constexpr char kExtensions[] = "org.gnome.Shell.Extensions";
constexpr char kEnable[] = "\"gnome-extensions enable windows-list@quorbelin-drovenik\"";
const std::string kExtension = "windows-list's GNOME Shell extension";
// As much of the shell's error text as the line quotes.
constexpr std::size_t kLongestErrorText = 200;

// GNOME Shell's ExtensionState (misc/extensionUtils.js). GNOME Shell 45 and
// later name 1, 2, 7 and 8 ACTIVE, INACTIVE, DEACTIVATING and ACTIVATING.
enum ExtensionState {
  kUnknown = 0,  // not in the shell's list: GetExtensionInfo answers {}
  kEnabled = 1,
  kDisabled = 2,
  kError = 3,
  kOutOfDate = 4,
  kDownloading = 5,
  kInitialized = 6,  // loaded but never enabled
  kDisabling = 7,
  kEnabling = 8,
  kUninstalled = 99,
};

// What GNOME Shell tells of the extension and of itself.
struct ShellAnswers {
  int state = kUnknown;
  std::string error;                     // the last error the shell caught from the extension
  std::string path;                      // the extension's folder
  std::string shell_version;             // "48.1"; empty when not told
  bool extensions_switched_off = false;  // org.gnome.shell disable-user-extensions
};

Message ExtensionInfoCall() {
  Message call = MethodCall("org.gnome.Shell", kShellPath, kExtensions, "GetExtensionInfo");
  const char* uuid = kExtensionUuid;
  if (call != nullptr &&
      !dbus_message_append_args(call.get(), DBUS_TYPE_STRING, &uuid, DBUS_TYPE_INVALID)) {
    return nullptr;
  }
  return call;
}

Message PropertyCall(const char* interface, const char* name) {
  Message call = MethodCall("org.gnome.Shell", kShellPath, DBUS_INTERFACE_PROPERTIES, "Get");
  if (call != nullptr && !dbus_message_append_args(call.get(), DBUS_TYPE_STRING, &interface,
                                                   DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID)) {
    return nullptr;
  }
  return call;
}

// The value in the variant at `iter`, when it is of `type`.
bool ReadVariant(DBusMessageIter& iter, int type, void* value) {
  if (dbus_message_iter_get_arg_type(&iter) != DBUS_TYPE_VARIANT) return false;
  DBusMessageIter inner;
  dbus_message_iter_recurse(&iter, &inner);
  if (dbus_message_iter_get_arg_type(&inner) != type) return false;
  dbus_message_iter_get_basic(&inner, value);
  return true;
}

bool ReadProperty(const Message& reply, int type, void* value) {
  DBusMessageIter iter;
  return reply != nullptr && dbus_message_iter_init(reply.get(), &iter) &&
         ReadVariant(iter, type, value);
}

// One key of GetExtensionInfo's answer; the others say nothing we need.
void ReadInfoField(std::string_view key, DBusMessageIter& value, ShellAnswers& shell) {
  const char* text = nullptr;
  double state = 0;
  if (key == "state" && ReadVariant(value, DBUS_TYPE_DOUBLE, &state)) {
    shell.state = (state >= 0 && state < 1000) ? static_cast<int>(state) : -1;
  } else if (key == "error" && ReadVariant(value, DBUS_TYPE_STRING, &text)) {
    shell.error = text;
  } else if (key == "path" && ReadVariant(value, DBUS_TYPE_STRING, &text)) {
    shell.path = text;
  }
}

bool ReadExtensionInfo(const Message& reply, ShellAnswers& shell) {
  if (reply == nullptr || !dbus_message_has_signature(reply.get(), "a{sv}")) return false;
  DBusMessageIter dict, entry;
  dbus_message_iter_init(reply.get(), &dict);
  for (dbus_message_iter_recurse(&dict, &entry);
       dbus_message_iter_get_arg_type(&entry) == DBUS_TYPE_DICT_ENTRY;
       dbus_message_iter_next(&entry)) {
    DBusMessageIter field;
    dbus_message_iter_recurse(&entry, &field);
    const char* key = nullptr;
    dbus_message_iter_get_basic(&field, &key);
    dbus_message_iter_next(&field);
    ReadInfoField(key, field, shell);
  }
  return true;
}

// The shell's error text as one bounded line of valid UTF-8.
std::string OneLine(const std::string& text) {
  std::string line = TitleToUtf8(text.substr(0, text.find_first_of("\r\n")), TitleEncoding::kUtf8);
  for (char& c : line) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  }
  if (line.size() > kLongestErrorText) {
    line.resize(Utf8CutLength(line, kLongestErrorText));
    line += "...";
  }
  return line.empty() ? "GNOME Shell gives no error text" : line;
}

std::string Joined(const std::vector<std::string>& items) {
  std::string text;
  for (const std::string& item : items) text += (text.empty() ? "" : ", ") + item;
  return text;
}

// When GNOME Shell cannot say: every way of mending it in one line.
std::string UnexplainedExtensionProblem() {
  return std::string("the window list needs ") + kExtension +
         ": install it with windows-list, log out and back in, then run " + kEnable;
}

// GNOME Shell finds extensions only when it starts: one it does not know may
// still be in place, put there after the session began.
std::string UnknownProblem() {
  const std::string folder = InstalledExtensionFolder(kExtensionUuid);
  if (folder.empty()) {
    return kExtension + " is not installed: install it with windows-list, log out and back in, " +
           "then run " + kEnable;
  }
  return kExtension + " was installed after GNOME Shell started (" + folder +
         "): log out and back in";
}

std::string NotEnabledProblem(const ShellAnswers& shell) {
  if (shell.extensions_switched_off) {
    return kExtension + " is installed but GNOME Shell has extensions switched off: run " +
           "\"gsettings set org.gnome.shell disable-user-extensions false\", then " + kEnable;
  }
  return kExtension + " is installed but not enabled: run " + kEnable;
}

// The number a version starts with ("3.38.4" gives 3); -1 when it starts with none.
int MajorNumber(const std::string& version) {
  const std::string major = version.substr(0, version.find('.'));
  if (major.empty() || major.size() > 4 || major.find_first_not_of("0123456789") != major.npos) {
    return -1;
  }
  int number = 0;
  for (const char digit : major) number = number * 10 + (digit - '0');
  return number;
}

// Whether every version the extension names is newer than the running one:
// then no build of it serves this GNOME Shell.
bool OlderThanAllNamed(const std::string& running, const std::vector<std::string>& named) {
  const int major = MajorNumber(running);
  return major >= 0 && !named.empty() &&
         std::all_of(named.begin(), named.end(),
                     [major](const std::string& version) { return MajorNumber(version) > major; });
}

// The first few of the calls a GNOME Shell lacks, as one bounded line.
std::string LackedCalls(const std::vector<std::string>& lacks) {
  constexpr std::size_t kNamed = 3;
  std::vector<std::string> named(lacks.begin(), lacks.begin() + std::min(lacks.size(), kNamed));
  std::string text = Joined(named);
  if (lacks.size() > kNamed) text += " and " + std::to_string(lacks.size() - kNamed) + " more";
  return OneLine(text);
}

std::string OutOfDateProblem(const ShellAnswers& shell) {
  const std::vector<std::string> versions = SupportedShellVersions(shell.path);
  const ShellCheck check = ReadShellCheck(shell.path);
  const std::string running = "GNOME Shell " + shell.shell_version;
  const std::string major = shell.shell_version.substr(0, shell.shell_version.find('.'));
  if (!major.empty() && std::find(versions.begin(), versions.end(), major) != versions.end()) {
    // The extension on disk fits: the shell judged the one it found at login.
    return kExtension + " was replaced after GNOME Shell started, and " + running +
           " refused the one before as out of date: log out and back in";
  }
  const std::string made_for =
      versions.empty() ? "other versions" : "GNOME Shell " + Joined(versions);
  const std::string refuses = (shell.shell_version.empty() ? "GNOME Shell" : running) +
                              " refuses " + kExtension + " as out of date: it names " + made_for;
  if (!check.lacks.empty()) {
    // windows-list's own check of this shell found calls it lacks: neither
    // naming it nor switching version checks off would serve.
    return refuses + ", and " + (shell.shell_version.empty() ? "this GNOME Shell" : running) +
           " lacks what it calls: " + LackedCalls(check.lacks) +
           "; a windows-list made for this GNOME Shell is needed";
  }
  if (OlderThanAllNamed(shell.shell_version, versions)) {
    return running + " is older than " + kExtension + " supports: it names " + made_for;
  }
  if (!check.not_checked.empty()) {
    return refuses + "; windows-list could not check this GNOME Shell for the calls its " +
           "extension makes: " + OneLine(check.not_checked) +
           "; once that is mended, installing windows-list again checks it anew";
  }
  // No check ran (an extension put in place by hand, or by an older windows-list).
  return refuses +
         "; installing windows-list again checks this GNOME Shell for every call the extension "
         "makes and names it if all are there, or \"gsettings set org.gnome.shell "
         "disable-extension-version-validation true\" lets GNOME Shell load it anyway";
}

std::string Explained(const ShellAnswers& shell) {
  switch (shell.state) {
    case kUnknown:
    case kUninstalled:
      return UnknownProblem();
    case kDisabled:
    case kInitialized:
      return NotEnabledProblem(shell);
    case kError:
      return "GNOME Shell stopped " + kExtension + " after an error: " + OneLine(shell.error);
    case kOutOfDate:
      return OutOfDateProblem(shell);
    case kDownloading:
      return "GNOME Shell is still installing " + kExtension + ": try again in a moment";
    case kEnabling:
      return "GNOME Shell is still enabling " + kExtension + ": try again in a moment";
    case kDisabling:
      return "GNOME Shell is disabling " + kExtension + ": run " + kEnable + " to keep it";
    case kEnabled:
      // Enabled, yet no window list of the form this program reads.
      return kExtension + " is enabled but does not serve this windows-list's window list: " +
             "install the extension that came with this windows-list, log out and back in";
    default:
      return UnexplainedExtensionProblem() + " (GNOME Shell gives its state as " +
             std::to_string(shell.state) + ")";
  }
}

}  // namespace

std::string ExtensionProblem(SessionBus& bus, const Deadline& deadline) {
  if (deadline.Passed()) return UnexplainedExtensionProblem();
  // All three travel together: one round trip.
  const int timeout_ms = deadline.LeftMs();
  const PendingReply info = bus.Send(ExtensionInfoCall(), timeout_ms);
  const PendingReply version =
      bus.Send(PropertyCall("org.gnome.Shell", "ShellVersion"), timeout_ms);
  const PendingReply switch_on =
      bus.Send(PropertyCall(kExtensions, "UserExtensionsEnabled"), timeout_ms);
  ShellAnswers shell;
  if (!ReadExtensionInfo(bus.Wait(info), shell)) return UnexplainedExtensionProblem();
  const Message version_reply = bus.Wait(version);  // holds the string read from it
  const char* shell_version = nullptr;
  if (ReadProperty(version_reply, DBUS_TYPE_STRING, &shell_version)) {
    shell.shell_version = shell_version;
  }
  dbus_bool_t enabled = TRUE;
  if (ReadProperty(bus.Wait(switch_on), DBUS_TYPE_BOOLEAN, &enabled)) {
    shell.extensions_switched_off = !enabled;
  }
  return Explained(shell);
}
