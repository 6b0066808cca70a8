// The KWin script as a file KWin can read: private to the user, and gone again
// whatever ends the run. Signals that can be caught remove it on their way;
// what SIGKILL leaves, the next run on the same bus removes.
#pragma once

#include <string>
#include <string_view>

class ScriptFile {
 public:
  // Writes `text` to a new file only the user can read, in $XDG_RUNTIME_DIR
  // (else $TMPDIR, else /tmp), named for the session bus `bus_id`. The files of
  // killed runs on that bus go first: make one only while no other run on the
  // bus can have one. On failure path() is empty and `problem` says why.
  ScriptFile(std::string_view bus_id, std::string_view text, std::string& problem);
  ~ScriptFile() { Remove(); }
  ScriptFile(const ScriptFile&) = delete;
  ScriptFile& operator=(const ScriptFile&) = delete;

  const std::string& path() const { return path_; }
  // Removes the file now; KWin reads it only while it runs the script.
  void Remove();

 private:
  std::string path_;
};
