// The passwd module's harnesses: one empty properties object for the
// process and a client context over it for one input (destroyed with it).
#pragma once

#include "lib/pelkit/client_context.h"
#include "lib/pelkit/lrpc2_table.h"

inline PkwProps* fuzzProperties()
{
    static PkwProps* const props = [] {
        PkwProps* p = nullptr;
        newProps(&p, 0, 0);
        return p;
    }();
    return props;
}

class FuzzClientContext {
public:
    FuzzClientContext()
    {
        InitClientContext(&m_context, LRPC2MessageTable(), 107, fuzzProperties(), 0, "d", "syslog", "log", "INFO");
    }
    ~FuzzClientContext() { destroyClientContext(&m_context, 1); }
    FuzzClientContext(const FuzzClientContext&) = delete;
    FuzzClientContext& operator=(const FuzzClientContext&) = delete;

    ClientContext* get() { return &m_context; }

private:
    ClientContext m_context;
};
