#include "standard_output.hpp"

#include <csignal>

void KeepBrokenPipesReportable() { std::signal(SIGPIPE, SIG_IGN); }
