// What the zone peer tests share: zone DNs, ldapsearch and ldapmodify on
// the administrator's cache, a command-line agent for the host
// vx-zh1.vexolab.test joined to a zone, and users of OU=vexo as the
// directory holds them.
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "agent/adagent.h"
#include "binding/adbinding.h"
#include "binding/adhealingbind.h"
#include "cache/dbstore.h"
#include "cache/nocachemode.h"
#include "cache/vexocache.h"
#include "objecthelper/ad_object_helper.h"
#include "runtime/properties.h"
#include "runtime/string_util.h"
#include "runtime/timequeue.h"
#include "tests/support/lab.h"
#include "tests/support/lab_agent_setup.h"
#include "tests/support/netenv.h"
#include "wire/dn.h"
#include "wire/guid.h"

namespace vexo::test {

inline const char* const HOST = "vx-zh1.vexolab.test";

inline std::string zoneDN(const Lab& lab, const std::string& name)
{
    return "CN=" + name + ",CN=Zones," + domainToDN(lab.domain());
}

// ldapsearch on the administrator's cache: the attribute's first value of
// one entry ("attr:: " values decoded).
inline std::string ldapValue(const Lab& lab, const std::string& cache, const std::string& dn, const std::string& attr)
{
    const ToolResult result =
        runTool({"sh", "-c",
                 "KRB5CCNAME=" + cache + " ldapsearch -Q -Y GSSAPI -N -LLL -o ldif-wrap=no -H ldap://" +
                     lab.dcName() + " -s base -b '" + dn + "' " + attr},
                "", false);
    EXPECT_EQ(result.exitCode, 0) << result.output;
    std::istringstream lines(result.output);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(attr + ":: ", 0) == 0) {
            unsigned char bytes[256];
            const int size = base64Decode(line.c_str() + attr.size() + 3, bytes, sizeof bytes);
            return size < 0 ? std::string() : std::string(reinterpret_cast<char*>(bytes), static_cast<size_t>(size));
        }
        if (line.rfind(attr + ": ", 0) == 0)
            return line.substr(attr.size() + 2);
    }
    return std::string();
}

// The objectGUID in 32 hexadecimal digits, byte order.
inline std::string guidHex(const Lab& lab, const std::string& cache, const std::string& dn)
{
    const std::string bytes = ldapValue(lab, cache, dn, "objectGUID");
    EXPECT_EQ(bytes.size(), 16U) << dn;
    std::string hex;
    char digits[3];
    for (unsigned char byte : bytes) {
        std::snprintf(digits, sizeof digits, "%02x", byte);
        hex += digits;
    }
    return hex;
}

inline int ldapModify(const Lab& lab, const std::string& cache, const std::string& ldif)
{
    const ToolResult result = runTool(
        {"sh", "-c", "KRB5CCNAME=" + cache + " ldapmodify -Q -Y GSSAPI -H ldap://" + lab.dcName()}, ldif);
    EXPECT_EQ(result.exitCode, 0) << result.output;
    return result.exitCode;
}

// A command-line agent joined to zone (its GUID in hexadecimal) with schema; the
// "bg-SECOND" queue made for the flush it may schedule.
inline std::unique_ptr<ADAgent> cliAgent(const Lab& lab, const std::string& admin, const std::string& zone,
                                  const std::string& schema)
{
    shortDirectoryWaits();
    (void)getTimeQueue("bg-SECOND", true, 0);
    KerberosContext context;
    auto tool = std::make_shared<ADBinding>(lab.domain(), admin, &context, false, "", "");
    tool->connect("", "", false);
    Props().put("kset.host", HOST);
    CreateCLIAgent(tool, "", zone, schema, admin);
    return std::unique_ptr<ADAgent>(ADAgent::instance(false, false));
}

// The agent's object cache as the file /var/tolvenor/<name> (in a test's
// sandbox), caching switched on, for the life of this object.
struct AgentCacheFile {
    AgentCacheFile(ADAgent& agent, const std::string& name)
    {
        ::mkdir("/var/tolvenor", 0755);
        Props().put("agentrix.cache.disable", "false");
        NoCacheMode::reset();
        cache.setObjectHelper(&ADObjectHelper::instance());
        cache.open("/var/tolvenor/" + name, 1);
        agent.dcCache = &cache;
    }
    DBStore store;
    VexoCache cache{&store};
};

// A user of OU=vexo as the directory holds it, with the attributes the
// zone extension reads (the user helper's list trips the lab DC's read
// check on a base fetch).
inline ADObject labUser(ADAgent& agent, const Lab& lab, const std::string& name)
{
    static const char* const attrs[] = {"sAMAccountName", "objectSid", "userPrincipalName", nullptr};
    ADObject user = agent.agentDCBinding()->fetch("CN=" + name + ",OU=vexo," + domainToDN(lab.domain()), attrs,
                                                  "(objectclass=*)", false);
    if (user) {
        user["_objectCategory"] = "Person";
        user["_UnixName"] = name;
    }
    return user;
}

}  // namespace vexo::test
