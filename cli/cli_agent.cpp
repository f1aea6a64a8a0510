// Join state, the agent's status and user principal names through the
// agent's local socket.
#include "cli/cli_common.h"
#include "cli/local_rpc.h"
#include "wire/sid.h"
#include "runtime/names_agent.h"
#include "runtime/names_directory.h"
#include "runtime/names_keys.h"
#include "runtime/names_markers.h"
#include "runtime/osport.h"
#include "runtime/properties.h"
#include "runtime/setting.h"

#include <unistd.h>

namespace vexo {

namespace {

constexpr const char* kAgentSocket = "/var/tolvenor/daemon";
constexpr const char* kAgentLock = "/var/run/agentrix.lock";

LoggerPtr commonLogger() { return Logger::GetThreadPrivateLogger("cli.common"); }

// The text of an attribute; "" when it is absent or has no value.
std::string attributeText(ADObject& object, const std::string& name)
{
    if (!GOFAST1 && !object.attributeExists(name, false))
        return {};
    ADAttribute& attribute = object[name];
    return attribute.empty() ? std::string() : static_cast<std::string>(attribute);
}

int accountControl(ADObject& object)
{
    if (GOFAST1) {
        ADAttribute& attribute = object[AD_USER_ACCNT_CONTROL];
        return attribute.empty() ? 0 : attribute.toInt();
    }
    return object.attributeExists(AD_USER_ACCNT_CONTROL, false) ? object[AD_USER_ACCNT_CONTROL].toInt() : 0;
}

// The agent does not answer: its lock file tells starting from down.
int statusFromLock()
{
    int holder = -1;
    const int fd = KivLock(kAgentLock, &holder);
    if (fd < 0)
        return 7;
    int status = 7;
    if (holder > 0) {
        status = 2;
    } else if (holder == 0) {
        KivUnlock(fd);
        status = 3;
    }
    ::close(fd);
    return status;
}

}  // namespace

bool machineJoined(const LoggerPtr& logger, std::ostream* out)
{
    if (joined())
        return true;
    static const char* const kText = "Machine is not joined to any domain.";
    if (out != nullptr && out->good())
        *out << kText << '\n';
    if (logger && logger->isLevelEnabled(Logger::ERROR))
        VEXO_LOG(logger, Logger::ERROR, "%s", kText);
    return false;
}

std::string GetUserUPN(const std::string& user)
{
    try {
        const std::string socketPath = Props().get(PN::VEXOD_SOCKET, kAgentSocket);
        LocalRpcSession session(socketPath);
        session.authenticateProcess();
        ADObject object = session.getUserObj(user, UNIX_ONLY);
        if (!object)
            return {};
        return attributeText(object, VEXO_USER_PRINCIPAL_NAME);
    } catch (...) {
        VEXO_LOG(commonLogger(), Logger::DEBUG,
                 "Failed to get UPN for user '%s', maybe agentrix is not running/not available.", user.c_str());
        return {};
    }
}

int getAgentStatus()
{
    try {
        std::unique_ptr<LocalRpcSession> session;
        // Only reaching the agent and proving who we are tell a stopped agent
        // from a failing one; later I/O failures are other failures.
        try {
            session = std::make_unique<LocalRpcSession>(kAgentSocket);
            session->authenticateProcess();
        } catch (const IOException&) {
            return statusFromLock();
        }
        try {
            const SID sid(loadSetting(SETTING_HOSTSID));
            ADObject object = session->ldapFetch(sid.toDN(), "", nullptr);
            if (isEmptyObject(object))
                return 5;
            return (accountControl(object) & 2) != 0 ? 6 : 0;
        } catch (const IPCException&) {
            return 1;
        }
    } catch (const IPCException&) {
        return 1;
    } catch (...) {
        return 4;
    }
}

std::string agentStatusName(int code)
{
    switch (code) {
    case 0:
        return "connected";
    case 1:
    case 5:
    case 6:
        return "disconnected";
    case 2:
        return "starting";
    case 3:
        return "down";
    default:
        return "<unavailable>";
    }
}

std::string agentStatusName() { return agentStatusName(getAgentStatus()); }

}  // namespace vexo
