// The script's answer, as the call it makes on windows-list's connection.
#pragma once

#include <memory>
#include <string>

#include "session_bus.hpp"
#include "snapshot_source.hpp"

// The windows of Windows(av windows, s problem), top-most first; null with a
// one-line `problem` when the script reports one or the call is not an answer.
std::unique_ptr<SnapshotSource> ReadWindowAnswer(DBusMessage* call, std::string& problem);
