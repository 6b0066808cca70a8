// KWin's scripting interface on the session bus, as windows-list uses it: one
// script at a time under one name of ours, loaded, run once and unloaded.
//
// A run that is killed after loading its script leaves it loaded in KWin. The
// name keeps that to one script however many runs are killed, and the next
// run unloads it: it can tell a script left behind from one that another run
// is using because every run holds a bus name of ours (the bus drops it when
// the run ends, however it ends) while its script is loaded.
#pragma once

#include <string>

#include "deadline.hpp"
#include "session_bus.hpp"

// The name under which the script is loaded in KWin.
inline constexpr char kScriptName[] = "windows-list";
// The bus name a run holds while its script is loaded, and the interface on
// which the script answers.
inline constexpr char kScriptBusName[] = "windows_list.KWinScript";

class KWinScripting {
 public:
  explicit KWinScripting(SessionBus& bus) : bus_(bus) {}
  // Unloads the script if it was, or may have been, loaded.
  ~KWinScripting();
  KWinScripting(const KWinScripting&) = delete;
  KWinScripting& operator=(const KWinScripting&) = delete;

  // Each step returns false with a one-line `problem` when it cannot be done
  // before `deadline`.
  bool TakeTurn(const Deadline& deadline, std::string& problem);
  bool Load(const std::string& path, const Deadline& deadline, std::string& problem);
  bool Run(const Deadline& deadline, std::string& problem);

 private:
  void Unload(int timeout_ms);

  SessionBus& bus_;
  bool load_sent_ = false;
  int id_ = -1;
};
