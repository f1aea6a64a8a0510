// The account-name test fixture over the stand-in agent of test_agent.h.
// Configuration keys set through `set` are put back to their defaults when
// the test ends.
#pragma once

#include "test_agent.h"

#include <gtest/gtest.h>

#include <vector>

namespace vexo::test {

class AgentTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        agent = makeTestAgent();
        set("agentrix.excluded.domains", "blocked.example");
    }
    void TearDown() override
    {
        for (const std::string& key : keys)
            setConfig(key, "");
    }
    void set(const std::string& key, const std::string& value)
    {
        keys.push_back(key);
        setConfig(key, value);
    }

    std::unique_ptr<ADAgent> agent;
    std::vector<std::string> keys;
};

}  // namespace vexo::test
