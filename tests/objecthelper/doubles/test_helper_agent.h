// An agent for the helpers: only its domain binding is set; everything
// else answers as an agent that has nothing.
#pragma once

#include "objecthelper/helper_agent.h"

namespace vexo::test {

class TestHelperAgent : public HelperAgent {
public:
    explicit TestHelperAgent(ADHealingBinding* binding) : m_binding(binding) { setHelperAgent(this); }
    ~TestHelperAgent() { setHelperAgent(nullptr); }
    TestHelperAgent(const TestHelperAgent&) = delete;
    TestHelperAgent& operator=(const TestHelperAgent&) = delete;

    ADHealingBinding* agentDCBinding() override { return m_binding; }
    std::string agentForest() const override { return {}; }
    KerberosContext* agentKrbContext() override { return nullptr; }
    VexoCache* agentDCCache() override { return nullptr; }
    VexoCache* agentGCCache() override { return nullptr; }
    void postStart() override {}
    void getInitCreds(bool, bool, bool) override {}
    bool setReacquireTGT() override { return false; }
    bool isConnected() override { return false; }
    ADObject find(const std::string&, const char* const*, const CacheOps&) override
    {
        return ADObject(static_cast<ADObjectImpl*>(nullptr));
    }
    bool agentIsDaemon() override { return false; }
    ADCacheBinding* agentBinding(const std::string&) override { return nullptr; }
    ADCacheBinding* agentDomainBinding() override { return nullptr; }

private:
    ADHealingBinding* m_binding;
};

}  // namespace vexo::test
