#pragma once

// A reader that goes away must make the run fail its writes, not end it: with
// SIGPIPE ignored a broken pipe comes back as a write error like any other.
void KeepBrokenPipesReportable();
