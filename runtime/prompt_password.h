// Reading a password from the controlling terminal without echo (or from
// standard input when that is no terminal), leaving the terminal, the signal
// handlers and the signal mask as they were, also after a signal.
//
// One prompt at a time per process: the state is process-wide.
#pragma once

namespace vexo {

// The answer (at most 255 characters, no line end) in a static 256-byte
// buffer that the next call overwrites; the caller copies and wipes it. ""
// after a failure, end of input or a signal. On a terminal a longer line is
// consumed whole; when echo cannot be switched off nothing is read.
char* PromptPassword(const char* prompt);

// The inner steps: installing the handlers for SIGHUP, SIGINT, SIGQUIT,
// SIGABRT and SIGTERM (-1 when that fails), undoing everything, and the
// handler.
int promptSetup();
void promptRestore();
void promptOnSignal(int sig);

}  // namespace vexo
