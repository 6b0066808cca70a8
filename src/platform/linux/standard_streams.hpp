// Standard input, output and error made safe to run with, before any
// connection to a desktop is opened.
#pragma once

// - A descriptor 0, 1 or 2 that the program was started without is opened on
//   /dev/null, so that no connection opened later takes its number. (With
//   standard output closed, a desktop's socket would become descriptor 1 and
//   the report would be written into it.) Opened read-only, so every write to
//   it fails and the run ends with status 1 as for any unwritable output.
// - SIGPIPE is ignored: a reader that went away makes writes fail instead of
//   ending the process.
// - Standard output gets its buffer now (the report flushes every line).
void PrepareStandardStreams();
