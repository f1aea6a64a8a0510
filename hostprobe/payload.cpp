#include "hostprobe/payload.h"

#include <map>

namespace vexo {

// Order matters only for the report of a failure: the first file that
// cannot be written ends the writing.
const char* const payloadNames[PAYLOAD_COUNT] = {
    "perlcheck.sh",  "ch_tools.sh",  "netcheck.sh",     "sshcheck.sh",
    "sambacheck.sh", "linuxcheck.sh", "portmapcheck.sh", "nscdcheck.sh",
};

const std::vector<ScriptTest>& scriptTests(const std::string& fileName) {
    // netcheck.sh names /etc/netsvc.conf only on AIX.
    static const std::map<std::string, std::vector<ScriptTest>> tests = {
        {"linuxcheck.sh", {{"OSCHK", "Verify that this is a supported OS"}, {"PATCH", "Linux patch check"}}},
        {"portmapcheck.sh", {{"PORTMAP", "Verify that portmap or rpcbind is installed"}}},
        {"perlcheck.sh", {{"PERL", "Verify perl is present and is a good version"}}},
        {"sambacheck.sh", {{"SAMBA", "Inspecting Samba installation"}}},
        {"nscdcheck.sh", {{"NSCD", "Check if Name Service Caching Daemon is running"}}},
        {"netcheck.sh", {{"NSHOSTS", "Check hosts line in /etc/nsswitch.conf "}}},
        {"sshcheck.sh", {{"SSH", "SSHD version and configuration"}}},
    };
    static const std::vector<ScriptTest> none;
    auto found = tests.find(fileName);
    return found != tests.end() ? found->second : none;
}

}  // namespace vexo
