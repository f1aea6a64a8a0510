// logbeacon: writes one audit-trail event given on the command line.
//
// Runs as root (usually started by the privileged-command runner for a
// user); the user named in ELEVO_USER is trusted only when the start did not
// raise privileges, so a set-user-ID install cannot be used to write events
// under another person's name.
#include "audit/audit_trail.h"
#include "runtime/cli_report.h"
#include "runtime/log.h"
#include "runtime/osport.h"
#include "runtime/properties.h"
#include "runtime/standard_streams.h"
#include "runtime/string_util.h"

#include <errno.h>
#include <getopt.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <exception>
#include <map>
#include <string>
#include <utility>

namespace {

const char* const kChannel = "cli.logbeacon";
constexpr std::size_t kMaxContent = 444;

// Status values of the program.
enum Status {
    STATUS_OK = 0,
    STATUS_EXCEPTION = 6,
    STATUS_USAGE = 7,
    STATUS_NOT_ROOT = 9,
    STATUS_NO_USER = 156,
    STATUS_SUBMIT_FAILED = 157,
    STATUS_UNKNOWN_TYPE = 158,
    STATUS_TOO_LONG = 159,
};

struct EventType {
    const char* category;
    uint32_t eventId;
};

const std::map<std::string, EventType>& typeTable()
{
    static const std::map<std::string, EventType> table{{"tkt_id", {"elevo", 2}}};
    return table;
}

// The names a caller may give, for the refusal of any other (case matters).
std::string typeNames()
{
    std::string names;
    for (const auto& entry : typeTable()) {
        names += (names.empty() ? "" : ", ") + entry.first;
    }
    return names;
}

void printUsage()
{
    printf("usage : logbeacon [-h] [-v] [-t |--type <type_name> ] [-i | --info <content> ]\n"
           "options:\n"
           "   -h, --help             print this help page\n"
           "   -i, --info <content>   the content to be sent. The length should be less than %zu\n"
           "   -v, --version          print version information\n"
           "   -t, --type <type_name> specifies the type name of the event.\n",
           kMaxContent);
    fflush(stdout);
}

// Help and version succeed only when their text reached standard output.
int outputStatus()
{
    return fflush(stdout) == 0 && ferror(stdout) == 0 ? STATUS_OK : STATUS_EXCEPTION;
}

const char* shortName()
{
    if (program_invocation_short_name == nullptr || program_invocation_short_name[0] == '\0')
        detect_progname();
    return program_invocation_short_name;
}

int main2(int argc, char** argv)
{
    vexo::LoggerPtr logger = vexo::Logger::GetThreadPrivateLogger(kChannel);

    if (geteuid() != 0) {
        vexo::reportLine(logger, "Error: %s may only be run by root.", shortName());
        return STATUS_NOT_ROOT;
    }

    static const struct option longOptions[] = {
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'v'},
        {"info", required_argument, nullptr, 'i'},
        {"type", required_argument, nullptr, 't'},
        {nullptr, 0, nullptr, 0},
    };
    std::string content;
    std::string type;
    int option;
    // The parser's own messages would show the caller's words raw; the
    // program names the word itself, escaped.
    opterr = 0;
    while ((option = getopt_long(argc, argv, "hvi:t:", longOptions, nullptr)) != -1) {
        switch (option) {
        case 'h':
            printUsage();
            return outputStatus();
        case 'v':
            printf("tolvenor 5.6.1-330\n");
            return outputStatus();
        case 'i':
            content = optarg;
            break;
        case 't':
            type = optarg;
            break;
        default: {
            const char* word = optind < argc ? argv[optind] : argv[optind - 1];
            vexo::reportLine(logger, "Invalid option %s ", vexo::printableName(word).c_str());
            printUsage();
            return STATUS_USAGE;
        }
        }
    }

    if (content.empty()) {
        vexo::reportLine(logger, "Error: The content cannot be empty");
        if (type.empty())
            vexo::reportLine(logger, "Error: The type name cannot be empty");
        printUsage();
        return STATUS_USAGE;
    }
    if (type.empty()) {
        vexo::reportLine(logger, "Error: The type name cannot be empty");
        printUsage();
        return STATUS_USAGE;
    }
    if (optind < argc) {
        printUsage();
        return STATUS_USAGE;
    }

    auto found = typeTable().find(type);
    if (found == typeTable().end()) {
        // Shown escaped: a terminal must not act on what the caller typed.
        vexo::reportLine(logger, "Error: Unknown type name [%s]", vexo::printableName(type).c_str());
        vexo::reportLine(logger, "Valid type names: %s", typeNames().c_str());
        return STATUS_UNKNOWN_TYPE;
    }
    if (content.size() > kMaxContent) {
        vexo::reportLine(logger, "Error: The audit trail content is too long. It's limited to %zu bytes.", kMaxContent);
        return STATUS_TOO_LONG;
    }

    // secure_getenv: a privilege-raising start never trusts the caller's name.
    std::string user;
    if (const char* fromRunner = secure_getenv("ELEVO_USER")) {
        user = fromRunner;
    } else {
        vexo::reportLine(logger, "Using run-as user name for audit trail");
        const uid_t uid = getuid();
        errno = 0;
        const struct passwd* entry = getpwuid(uid);
        if (entry == nullptr) {
            vexo::reportLine(logger, "Error: Unable to get the user name for uid[%d]. The errno is [%d]", static_cast<int>(uid),
                   errno);
            return STATUS_NO_USER;
        }
        user = entry->pw_name;
    }

    const EventType& event = found->second;
    int result = SetAuditTrailEvent("Vorantis Suite", event.category, event.eventId, nullptr, nullptr, user.c_str(),
                                    nullptr, nullptr, static_cast<uint64_t>(getpgrp()), AUDIT_PARAM_UTF8STRING,
                                    content.c_str(), AUDIT_PARAM_END);
    return result == 0 ? STATUS_OK : STATUS_SUBMIT_FAILED;
}

}  // namespace

int main(int argc, char** argv)
{
    // A closed standard descriptor would be taken by the next file or
    // socket opened (the syslog socket among them), and what the program
    // prints would go there.
    if (!vexo::openMissingStandardStreams())
        return STATUS_EXCEPTION;
    vexo::LoggerPtr logger = vexo::Logger::GetThreadPrivateLogger(kChannel);
    try {
        // The channel levels come from the configuration file.
        vexo::Props();
        return main2(argc, argv);
    } catch (const std::exception& e) {
        vexo::reportLine(logger, "Error: %s", e.what());
    } catch (...) {
        vexo::reportLine(logger, "Error: Unknown exception");
    }
    return STATUS_EXCEPTION;
}
