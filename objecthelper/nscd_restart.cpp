#include <unistd.h>

#include "objecthelper/host_access.h"
#include "runtime/cmdexec.h"
#include "runtime/log.h"

namespace vexo {

namespace {

constexpr const char* NSCD_RESTART_SCRIPT = "/usr/share/tolvenor/bin/nscdrestart.sh";

}  // namespace

int ReConfigSystemServices(const std::string& argument, bool wait)
{
    VEXO_LOG(getLogger("util.configfiles"), Logger::DEBUG, "Running %s: arg: %s, wait %d\n", NSCD_RESTART_SCRIPT,
             argument.c_str(), wait ? 1 : 0);
    if (::access(NSCD_RESTART_SCRIPT, X_OK) != 0)
        return -1;
    // The argument is one word ("flush", "restart"): the command line splits
    // at spaces only.
    return CmdExec(std::string(NSCD_RESTART_SCRIPT) + " " + argument, std::string(), wait, 0, nullptr, false);
}

}  // namespace vexo
