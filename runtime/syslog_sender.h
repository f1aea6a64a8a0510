// The logger's own syslog client: records go to "/dev/log" formatted as the
// system library's syslog(3) formats them ("<priority>Mmm dd hh:mm:ss
// ident[pid]: text"), but a receiver that stops reading cannot hold the
// program for long. openlog is still called for the rest of the process;
// this client only mirrors its identity, option and facility.
#pragma once

namespace vexo {

enum class SyslogWait {
    // A full receiver is waited for a short while; once such a wait has run
    // out, later records wait no more. What is not taken is lost, as with
    // no receiver at all.
    Bounded,
    // Waits as long as the receiver takes (the background log writer, whose
    // queue is what holds the logging threads back).
    UntilTaken,
};

// The identity, LOG_PID option and default facility of openlog; before it,
// the program's short name, no pid and LOG_USER, as the system library has.
void setSyslogIdentity(const char* ident, int option, int facility);

// Sends one record at `priority` (a facility of 0 takes the default one).
// False when the record was not taken.
bool sendSyslog(int priority, const char* text, SyslogWait wait = SyslogWait::Bounded);

// How long one bounded record may wait, in milliseconds.
constexpr int SYSLOG_SEND_WAIT_MS = 2000;

// Closes the connection; the next record opens it again.
void closeSyslogSender();

}  // namespace vexo
