// Shared by the store's peer tests: the fixture's tool, the zones' DNs,
// the sqlite3 tool's answers, the agent of a group session made the
// process's agent, the sandbox of a load.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/string_util.h"
#include "tests/objecthelper/support/group_lab.h"
#include "tests/support/source_dir.h"

// agent/adagent_current.cpp: the agent ADAgent::instance answers.
void storeAgent(ADAgent* agent);

namespace vexo::test {

inline std::string smbConf(const Lab& lab) { return lab.dir() + "/dc/etc/smb.conf"; }

inline ToolResult azstore(const Lab& lab, const std::vector<std::string>& args)
{
    std::vector<std::string> argv = {"/usr/bin/python3", sourceDir() + "/tests/kq/peer/azstore.py", smbConf(lab)};
    argv.insert(argv.end(), args.begin(), args.end());
    return runTool(argv, "", true);
}

inline std::string zoneDN(const Lab& lab, const std::string& zone) { return "CN=" + zone + ",OU=vexo," + domainToDN(lab.domain()); }

inline std::string query(const std::string& db, const std::string& sql)
{
    const ToolResult result = runTool({"sqlite3", "-batch", db, sql}, "", true);
    EXPECT_EQ(result.exitCode, 0) << sql << "\n" << result.output;
    return result.output;
}

// The agent of a group session, made the process's agent while it lives.
class KqSession : public GroupSession {
public:
    explicit KqSession(const Lab& lab) : GroupSession(lab) { storeAgent(agent.get()); }
    ~KqSession() { storeAgent(nullptr); }
};

inline Sandbox loaderSandbox()
{
    Sandbox sandbox = clientSandbox();
    sandbox.seed("/etc/group", "staff:x:50:ann,bob\nwheel:x:10:\n");
    return sandbox;
}

}  // namespace vexo::test
