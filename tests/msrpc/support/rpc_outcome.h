// What an RPC operation ended with: "ok", or the code and text of the
// RPCException it raised. No GoogleTest in here.
#pragma once

#include <cstdint>
#include <string>

#include "runtime/error_util.h"

namespace vexo::test {

struct RpcOutcome {
    bool ok = true;
    uint32_t code = 0;
    std::string text;
};

template <typename Body>
RpcOutcome rpcOutcome(Body&& body)
{
    RpcOutcome outcome;
    try {
        body();
    } catch (const RPCException& e) {
        outcome.ok = false;
        outcome.code = static_cast<uint32_t>(e.rc());
        outcome.text = e.what();
    }
    return outcome;
}

}  // namespace vexo::test
