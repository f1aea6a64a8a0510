// The local-RPC client interface that the command-line helpers use to ask
// the agent: a session on the agent's socket, process authentication, user
// lookups by name and object fetches by DN. On product hosts the makers'
// client library provides it; tests link the stand-in in platform/msgwire.
#pragma once

#include "adobject/adobject.h"
#include "runtime/error_util.h"

#include <memory>
#include <string>

namespace vexo {

// A request the agent refused or could not answer.
class IPCException : public Base_Exception {
public:
    IPCException(const char* file, int line, const std::string& message, int rc)
        : Base_Exception(file, line, message, "IPCException", rc) {}
};

// How getUserObj looks a user up: only UNIX-enabled users.
enum LookupMode { UNIX_ONLY = 1 };

class LocalRpcSession {
public:
    // Connects to the agent's socket; IOException when it cannot be reached.
    explicit LocalRpcSession(const std::string& socketPath);
    ~LocalRpcSession();
    LocalRpcSession(const LocalRpcSession&) = delete;
    LocalRpcSession& operator=(const LocalRpcSession&) = delete;

    // Proves this process's identity to the agent; every other request is
    // refused before it.
    void authenticateProcess();
    // The user's directory object; the empty handle when there is none.
    ADObject getUserObj(const std::string& name, LookupMode mode);
    // The object at dn; the empty handle when there is none.
    ADObject ldapFetch(const std::string& dn, const std::string& base, const char* const* attrs);

private:
    struct Connection;
    std::unique_ptr<Connection> m_connection;
};

}  // namespace vexo
