// Helpers of the local account sandbox tests: the handler's configuration,
// the outcome of each rewriter read from the log, and the account tools'
// checks of the files.
#pragma once

#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include "runtime/properties.h"
#include "tests/hostconfig/hostconfig_files.h"
#include "tests/hostconfig/sandbox/hostconfig_sandbox.h"
#include "tests/localacct/audit_events.h"
#include "tests/localacct/doubles/zone_script.h"
#include "localacct/handler.h"
#include "tests/support/audit_test_env.h"
#include "tests/support/sandbox.h"

namespace vexo::test {

// Small account files of the sandbox tests.
inline constexpr char kPasswd[] = "root:x:0:0:root:/root:/bin/bash\nalice:x:1000:1000:Alice:/home/alice:/bin/bash\n";
inline constexpr char kShadow[] = "root:*:19000:0:99999:7:::\nalice:*:19000:0:99999:7:::\n";
inline constexpr char kGroup[] = "root:x:0:\nalice:x:1000:\n";

// A sandbox holding them, with a gshadow for Debian's tools, and a network
// of its own: a rewrite's audit records look the host's name up, and no
// query may leave the machine or wait on its resolver while the rewrite
// holds every lock.
inline Sandbox accountSandbox()
{
    Sandbox sandbox;
    sandbox.hostname("vxhost")
        .privateNetwork()
        .seed("/etc/passwd", kPasswd)
        .seed("/etc/shadow", kShadow, 0640, 0, 42)
        .seed("/etc/group", kGroup)
        .seed("/etc/gshadow", "root:*::\nalice:!::\n", 0640, 0, 42);
    return sandbox;
}

// The names of the handler's users.
inline std::vector<std::string> userNames(LocalAccountHandler& handler)
{
    LocalAccountHandler::UserSet users;
    handler.getLocalUsers(users);
    std::vector<std::string> names;
    for (const auto& user : users)
        names.push_back(user->name);
    return names;
}

// What each rewriter answered in a reload, from its log lines: "0" to "3",
// or "-" when it did not run (or, for the shadow file, answered 2 at once
// without a shadow file).
inline std::map<std::string, std::string> rewriteResults(const AuditTestEnv& env)
{
    std::map<std::string, std::string> results;
    const struct {
        const char* file;
        const char* noun;
        const char* failed;
    } files[] = {{"passwd", "user", "101 "}, {"shadow", "user", nullptr}, {"group", "group", "1001 "}};
    for (const auto& f : files) {
        const std::string file = f.file;
        std::string result = "-";
        if (!env.logMatching("Local " + file + " file is updated successfully").empty())
            result = "0";
        else if (!env.logMatching("There's no managed local " + std::string(f.noun) + ", no need to update local " +
                                  file + " file.")
                      .empty())
            result = "1";
        else if (!env.logMatching("There's no change for managed local user, no need to update local " + file +
                                  " file.")
                      .empty())
            result = "2";
        if (f.failed != nullptr) {
            for (const std::string& line : eventLines(localAccountEvents(env))) {
                if (line.rfind(f.failed, 0) == 0)
                    result = "3";
            }
        } else if (!env.logMatching("Modify /etc/shadow operation failed").empty() ||
                   !env.logMatching("Failed to add users to local shadow file").empty() ||
                   !env.logMatching("Local shadow file /etc/shadow does not exist, do nothing").empty()) {
            result = "3";
        }
        results[file] = result;
    }
    // The group rewriter answers 2 without a message of its own.
    if (results["group"] == "-" && !env.logMatching("remove and add local group attributes for enabled groups").empty())
        results["group"] = "2";
    return results;
}

// "%a %u %g" of a file, "" when it is missing.
inline std::string modeOwner(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return "";
    char text[64];
    std::snprintf(text, sizeof text, "%o %u %u", st.st_mode & 07777, st.st_uid, st.st_gid);
    return text;
}

// A gshadow that matches the group file, for grpck (nothing maintains one).
inline std::string gshadowFor(const std::string& group)
{
    std::string out;
    for (const std::string& line : splitLines(group)) {
        const size_t colon = line.find(':');
        if (line.empty() || line[0] == '#' || line[0] == '+' || line[0] == '-' || colon == std::string::npos)
            continue;
        const size_t last = line.rfind(':');
        out += line.substr(0, colon) + ":!::" + line.substr(last + 1) + "\n";
    }
    return out;
}

}  // namespace vexo::test
