// hostprobe's run driver and the guard that main runs it in.
#pragma once

namespace vexo {

// Whether the script runner may draw its progress spinner.
extern bool spinnerEnabled;

// One whole run: options, work area, Kerberos, scripts, the check groups,
// report, summary. Returns the exit status 0-4. The clean-up runs on every
// way out; exceptions without a handler of their own continue to the caller.
int runDiagnostics(int argc, char** argv);

// runDiagnostics inside main's guard: an escaping exception prints
// "Error: <text>" (or "Error: Unknown exception") and gives status 3.
// Closed standard descriptors are first opened on "/dev/null" (status 4
// when that fails).
int guardedMain(int argc, char** argv);

}  // namespace vexo
