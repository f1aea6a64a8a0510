// Where finished log records go. The process has one destination, read from
// "logger.destination" (default "syslog"); "file" or a path selects a log
// file (runtime/logfile.h), with syslog as the fallback when it cannot be opened.
#pragma once

#include "runtime/syslog_sender.h"

namespace vexo {

class Properties;

// Reads the destination from the process configuration when it was never
// read or when force is true.
void configureDestination(bool force);
// The same from a given configuration (the logger's reconfiguration passes
// the instance it is reading).
void configureDestination(Properties& properties, bool force);

// Writes one finished record at the given syslog priority (facility | level).
// `wait` says how long syslog may keep it waiting (runtime/syslog_sender.h).
void writeMessage(int priority, const char* text, SyslogWait wait = SyslogWait::Bounded);

// Replaces the destination for the whole process with `writer` (null
// restores syslog) and returns the previous one. Tests divert records with
// it instead of writing to the machine's syslog.
using MessageWriter = void (*)(int priority, const char* text);
MessageWriter setMessageWriter(MessageWriter writer) noexcept;

// Closes the syslog connections (Logger::shutdown).
void closeDestination();

// The program name the logger uses (ident and per-program keys); detected
// once when the system library's short name is unset.
const char* logProgramName();

}  // namespace vexo
