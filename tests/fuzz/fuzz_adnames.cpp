// fuzz-depends: vexo
// Parses outside text as an account or principal name against a fixed
// stand-in agent. Nothing but an allocation failure may leave the parser,
// and what it built must print and answer lookups.
#include "adnames/adnames.h"
#include "tests/wire/adnames/test_agent.h"

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>

namespace {

ADAgent& fuzzAgent()
{
    static ADAgent* agent = [] {
        vexo::test::setConfig("agentrix.excluded.domains", "blocked.example");
        vexo::test::setConfig("agentrix.excluded.upn.suffixes", "badsuffix.com");
        vexo::test::setConfig("agentrix.excluded.ntlm.domains", "blockntlm");
        return vexo::test::makeTestAgent().release();
    }();
    return *agent;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ADAgent& agent = fuzzAgent();
    // The first byte chooses whether start-up has completed (every domain
    // known) or not; the rest is the name.
    agent.started = size == 0 || (data[0] & 1) != 0;
    const std::string name = size > 1 ? std::string(reinterpret_cast<const char*>(data) + 1, size - 1) : "";
    try {
        vexo::ADNames names(&agent, name);
        const std::string text = names.toString();
        if (text.compare(0, 9, "ADNames: ") != 0)
            __builtin_trap();
        std::string error;
        const bool blocked = names.getErrorText(error);
        if (blocked && error.empty())
            __builtin_trap();
        for (const vexo::ADNameFormPtr& form : names.forms) {
            if (!form || names.find(form->type) == names.forms.end())
                __builtin_trap();
        }
        if (names.forms.empty() && !blocked)
            __builtin_trap();  // the chain always ends in a form unless a block stopped it
    } catch (const std::bad_alloc&) {
    }
    return 0;
}
