// What the cache units share among themselves (not for other components).
#pragma once

#include <string>

#include "krb5/kerb_wrap.h"
#include "runtime/log.h"
#include "runtime/mutex.h"

namespace vexo::krb5cache {

// "base.kerberos.krb5cache".
LoggerPtr logger();

// Resolves name into the holder (marked for closing). Raises
// KerberosException "<label>:<library text>" with the library's code.
void resolve(krb5_context context, const std::string& name, KerberosCCache& holder, const std::string& label);

// Takes a Mutex for real (also before any thread of ours exists: callers
// may run on threads the runtime does not count).
class Hold {
public:
    explicit Hold(Mutex& mutex) : m_mutex(mutex) { m_mutex.lock(); }
    ~Hold() { m_mutex.unlock(); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

private:
    Mutex& m_mutex;
};

}  // namespace vexo::krb5cache
