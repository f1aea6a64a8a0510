/*
 * Chooses where finished records go and passes each one there. The first write loads the settings
 * if nothing has done so yet; a forced call reads them again. A writer installed by
 * setMessageWriter takes every record, otherwise an open file does, and syslog receives what the
 * file did not accept. Atomic flags carry this state between threads.
 */
#include "runtime/log_destination.h"

#include "runtime/logfile.h"
#include "runtime/no_destructor.h"
#include "runtime/osport.h"
#include "runtime/properties.h"

#include <errno.h>
#include <strings.h>
#include <syslog.h>

#include <atomic>
#include <string>

namespace vexo {

namespace {

const char kDestinationKey[] = "logger.destination";
const char kDefaultDestination[] = "syslog";
const char kOpenlogKeyPrefix[] = "logger.openlog.";

std::atomic<bool> g_configured{false};
std::atomic<bool> g_syslogOpened{false};
std::atomic<MessageWriter> g_writer{nullptr};

// openlog keeps the pointer it is given, so the identity lives as long as the
// process.
std::string& syslogIdentity()
{
    static NoDestructor<std::string> identity;
    return identity.get();
}

bool isFalseWordNoCase(const std::string& value)
{
    return strcasecmp(value.c_str(), "false") == 0 || strcasecmp(value.c_str(), "no") == 0 ||
           value == "0";
}

// A "false", "no" or "0" under the program's key skips openlog and leaves the flag clear, so a
// later configuration checks the setting again.
void openSyslogOnce(Properties& properties)
{
    if (g_syslogOpened.load(std::memory_order_acquire))
        return;
    const char* program = logProgramName();
    if (isFalseWordNoCase(properties.get(std::string(kOpenlogKeyPrefix) + program, "true")))
        return;
    // Two threads can both pass the first test; the exchange lets only one write the identity and
    // call openlog.
    if (g_syslogOpened.exchange(true))
        return;
    syslogIdentity() = program;
    openlog(syslogIdentity().c_str(), LOG_PID, LOG_AUTH);
    setSyslogIdentity(syslogIdentity().c_str(), LOG_PID, LOG_AUTH);
}

}  // namespace

const char* logProgramName()
{
    if (program_invocation_short_name == nullptr || program_invocation_short_name[0] == '\0')
        detect_progname();
    return program_invocation_short_name;
}

void configureDestination(bool force)
{
    if (g_configured.load(std::memory_order_acquire) && !force)
        return;
    configureDestination(Props(), force);
}

void configureDestination(Properties& properties, bool force)
{
    if (g_configured.load(std::memory_order_acquire) && !force)
        return;
    std::string destination = properties.get(kDestinationKey, kDefaultDestination);
    // Set before any destination is opened, so a record written meanwhile passes the unforced
    // check instead of configuring again.
    g_configured.store(true, std::memory_order_release);
    // "file" or a path: records go to that file when it opens (runtime/logfile).
    // While records are diverted (tests, fuzzing) no file is opened: a
    // configuration read from test data must not create files on the host.
    const FileDestinationResult file = g_writer.load(std::memory_order_acquire) != nullptr
                                           ? FileDestinationResult{}
                                           : configureFileDestination(properties, destination);
    if (file.opened)
        return;
    openSyslogOnce(properties);
    reportFileDestinationFailure(file);
}

void writeMessage(int priority, const char* text, SyslogWait wait)
{
    configureDestination(false);
    if (MessageWriter writer = g_writer.load(std::memory_order_acquire)) {
        writer(priority, text);
        return;
    }
    if (writeFileDestination(priority, text, wait))
        return;
    sendSyslog(priority, text, wait);
}

// Returns the previous writer so that a caller can restore it; null ends the diversion.
MessageWriter setMessageWriter(MessageWriter writer) noexcept
{
    return g_writer.exchange(writer, std::memory_order_acq_rel);
}

void closeDestination()
{
    // The flag stays set, so openSyslogOnce does not call openlog again afterwards.
    if (g_syslogOpened.load(std::memory_order_acquire))
        closelog();
    closeSyslogSender();
}

}  // namespace vexo
