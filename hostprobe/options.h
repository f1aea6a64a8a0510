// hostprobe's command line: the option parser, help text, version banner
// and the Kerberos part of the run settings.
#pragma once

#include <string>

namespace vexo {

class CheckOptions;

// Version banner, without the line end.
extern const char* const HOSTPROBE_VERSION_BANNER;

// Reads every option into `settings` in command-line order. Returns 0 to go
// on, or 1 when the domain is required but missing (the help text has been
// printed). Ends the process itself for help and version (0), usage errors
// (1) and temporary-root failures (1 or 4). Overwrites the bytes of a
// password argument in `argv` with zero bytes.
int parseOptions(int argc, char** argv);

// Writes the help text on standard output.
void printUsage();

// Prints the help text and ends the process with status 1.
[[noreturn]] void usageError();

// Applies one --test value (case-insensitive os, net or ad); false for any
// other value.
bool selectTestSet(CheckOptions& options, const std::string& value);

// Completes the settings once the data directory exists: the run's Kerberos
// context with the domain's realm as default realm, all test sets when none
// was chosen, and an empty controller table for the domain. A failing
// context raises KerberosException.
void setupKerberos(CheckOptions& options);
// The first Kerberos configuration file in use (KRB5_CONFIG, else the
// default ones) that exists but cannot be read, as "<path>: <reason>"; ""
// when there is none. The library's own failure names no file.
std::string unreadableKerberosConfig();

}  // namespace vexo
