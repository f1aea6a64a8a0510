// The notification command told about the users a rewrite changed: its
// argument lists kept within the configured length, each start recorded in
// the audit trail.
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "localacct/account_lines.h"
#include "localacct/handler.h"
#include "localacct/lah_logger.h"
#include "objecthelper/zonehier.h"
#include "runtime/error_util.h"
#include "runtime/file_security.h"
#include "runtime/log.h"
#include "runtime/osport.h"
#include "runtime/osutil.h"
#include "runtime/properties.h"

namespace vexo {

namespace {

using localacct::lahLogger;

const char kCliKey[] = "agentrix.local.account.notification.cli";
const char kLengthKey[] = "agentrix.local.account.notification.cli.arg.length.max";
const char kTooSmall[] =
    "The notification command line length setting is too small to run any command, please reset that setting in "
    "tolvenor.conf";
constexpr long kFallbackArgMax = 131072;
constexpr uint32_t kCliStarted = 600;
constexpr uint32_t kCliFailed = 601;

unsigned long totalLength(const std::vector<std::string>& args)
{
    unsigned long total = 0;
    for (const std::string& arg : args)
        total += arg.size();
    return total;
}

std::string joinSet(const LocalAccountHandler::NameSet& names)
{
    return localacct::joinNames(std::vector<std::string>(names.begin(), names.end()), ',');
}

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

// The configured budget, or the system's ARG_MAX below 1.
long lengthBudget()
{
    const LoggerPtr logger = lahLogger();
    const std::string text = Props().get(kLengthKey, "");
    long budget = text.empty() ? -1 : static_cast<int32_t>(std::strtol(text.c_str(), nullptr, 10));
    VEXO_LOG(logger, Logger::DEBUG, "%s: %ld", kLengthKey, budget);
    if (budget < 1) {
        errno = 0;
        budget = ::sysconf(_SC_ARG_MAX);
        VEXO_LOG(logger, Logger::DEBUG, "sysconf(_SC_ARG_MAX): %ld", budget);
        if (budget == -1) {
            VEXO_LOG(logger, Logger::DEBUG,
                     "We will use value of %ld, since failed to read value from the ARG_MAX set in the OS using "
                     "sysconf() (errno:%d).",
                     kFallbackArgMax, errno);
            budget = kFallbackArgMax;
        }
    }
    return budget;
}

std::string zoneDistinguishedName()
{
    std::shared_ptr<ExtSchema> schema = ZoneHierarchy::instance().getSchema(1);
    if (!schema)
        throw SystemException(__FILE__, __LINE__, "No zone schema of the joined zone", -1);
    ADObject zone = schema->getMyZoneObject();
    return static_cast<std::string>(zone["_dn"]);
}

}  // namespace

void LocalAccountHandler::invokeNotificationCli(const NameSet& added, const NameSet& disabled,
                                                const NameSet& reenabled, const NameSet& removed)
{
    const LoggerPtr logger = lahLogger();
    if (added.empty() && disabled.empty() && reenabled.empty() && removed.empty()) {
        VEXO_LOG(logger, Logger::DEBUG, "There is no any change for local user, do nothing.");
        return;
    }
    try {
        const std::string cli = Props().get(kCliKey, "");
        if (cli.empty()) {
            VEXO_LOG(logger, Logger::DEBUG, "The notification cli is not configured, do nothing.");
            return;
        }
        std::string path = DoFileSecChk(cli, true, true, true);
        if (!path.empty()) {
            // The command runs under its real name.
            char real[PATH_MAX];
            path = ::realpath(path.c_str(), real) != nullptr ? std::string(real) : std::string();
        }
        if (path.empty()) {
            const std::string reason =
                "the notification cli " + cli + " does not exist or not executable or cannot be trusted";
            VEXO_LOG(logger, Logger::WARN,
                     "Will not run notification cli as %s. Please fix the problem, and manually rerun the "
                     "notification cli with following users.",
                     reason.c_str());
            VEXO_LOG(logger, Logger::INFO, "newAddedList: %s", joinSet(added).c_str());
            VEXO_LOG(logger, Logger::INFO, "lockedList: %s", joinSet(disabled).c_str());
            VEXO_LOG(logger, Logger::INFO, "unlockedList: %s", joinSet(reenabled).c_str());
            VEXO_LOG(logger, Logger::INFO, "newRemovedList: %s", joinSet(removed).c_str());
            audit(kCliFailed, reason);
            return;
        }
        const long budget = lengthBudget();
        const std::vector<std::string> fixed = {path, "-c", quoted(machineAccountName()), "-z",
                                                quoted(zoneDistinguishedName())};
        std::vector<std::string> pending;
        const std::pair<const char*, const NameSet*> options[] = {
            {"-n", &added}, {"-l", &disabled}, {"-u", &reenabled}, {"-r", &removed}};
        for (const auto& [option, names] : options) {
            if (!spawnCommadLine(fixed, pending, option, *names, static_cast<unsigned long>(budget))) {
                audit(kCliFailed, kTooSmall);
                return;
            }
        }
        std::vector<std::string> args = fixed;
        args.insert(args.end(), pending.begin(), pending.end());
        execCmd(path, args);
    } catch (const std::exception& e) {
        VEXO_LOG(logger, Logger::WARN, "Failed to invoke notifilication cli: %s", e.what());
        audit(kCliFailed, e.what());
    }
}

bool LocalAccountHandler::spawnCommadLine(const std::vector<std::string>& fixed, std::vector<std::string>& pending,
                                          const std::string& option, const NameSet& names, unsigned long budget)
{
    const LoggerPtr logger = lahLogger();
    if (names.empty()) {
        VEXO_LOG(logger, Logger::DEBUG,
                 "The value list of option %s is empty, skip launching notification cli for local accounts.",
                 option.c_str());
        return true;
    }
    const unsigned long f = totalLength(fixed) + option.size();
    if (f >= budget) {
        VEXO_LOG(logger, Logger::WARN, "%s", kTooSmall);
        return false;
    }
    const unsigned long r = budget - f;
    unsigned long p = totalLength(pending);
    auto next = names.begin();
    std::string value = *next++;
    for (;;) {
        if (value.size() + p < r) {
            if (next == names.end())
                break;
            if (value.size() + p + next->size() + 1 < r) {
                value += ',';
                value += *next++;
            } else {
                pending.push_back(option);
                pending.push_back(value);
                p = totalLength(pending);
                value = *next++;
            }
        } else if (pending.empty()) {
            VEXO_LOG(logger, Logger::WARN, "%s", kTooSmall);
            return false;
        } else {
            std::vector<std::string> args = fixed;
            args.insert(args.end(), pending.begin(), pending.end());
            pending.clear();
            p = 0;
            execCmd(fixed.front(), args);
        }
    }
    if (!value.empty()) {
        pending.push_back(option);
        pending.push_back(value);
    }
    return true;
}

void LocalAccountHandler::execCmd(const std::string& path, const std::vector<std::string>& args)
{
    const LoggerPtr logger = lahLogger();
    if (path.empty() || args.empty()) {
        VEXO_LOG(logger, Logger::DEBUG, "The command path or arg list is empty, do nothing");
        return;
    }
    VEXO_LOG(logger, Logger::DEBUG, "The command path:%s", path.c_str());
    std::vector<char*> argv;
    std::string joined;
    for (size_t i = 0; i < args.size(); ++i) {
        VEXO_LOG(logger, Logger::DEBUG, "argv[%d]:%s", static_cast<int>(i), args[i].c_str());
        argv.push_back(const_cast<char*>(args[i].c_str()));
        if (i != 0)
            joined += ' ';
        joined += args[i];
    }
    argv.push_back(nullptr);
    // The command gets the process's standard streams and nothing else.
    const int streams[] = {0, 1, 2};
    if (spawnfv(SPAWN_NOWAIT, 3, streams, path.c_str(), argv.data()) < 0) {
        audit(kCliFailed, std::strerror(errno));
        return;
    }
    audit(kCliStarted, joined);
}

}  // namespace vexo
