// What the peer tests that run an agent against the lab's domain controller
// set up first: the client's Kerberos configuration with the administrator's
// ticket, and short directory waits.
#pragma once

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "runtime/properties.h"
#include "tests/support/lab.h"
#include "tests/support/netenv.h"

namespace vexo::test {

// Points Kerberos at the lab client's krb5.conf and puts the administrator's
// TGT in ccache ("FILE:..."); throws when kinit fails.
inline void kinitLabAdministrator(const Lab& lab, const std::string& ccache)
{
    ::setenv("KRB5_CONFIG", (lab.dir() + "/client/krb5.conf").c_str(), 1);
    const ToolResult kinit = runTool(
        {"sh", "-c", "KRB5CCNAME=" + ccache + " kinit administrator@" + lab.realm() + " < " + lab.adminPasswordFile()});
    if (kinit.exitCode != 0)
        throw std::runtime_error("kinit: " + kinit.output);
}

// A rejected port fails at once, but a mistake must not hang the test.
inline void shortDirectoryWaits()
{
    Props().put("agentrix.sntp.enabled", "false");
    Props().put("agentrix.ldap.socket.timeout", "3");
    Props().put("agentrix.tcp.connect.timeout", "3");
    Props().put("agentrix.udp.timeout", "2");
    Props().put("agentrix.ldap.timeout", "5");
}

}  // namespace vexo::test
