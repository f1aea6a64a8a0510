// A GSS context with a script instead of Kerberos, for the session set-up:
// each establishment step hands out the next scripted token and status,
// and the session key is the script's. While a ScopedGssScript lives, every
// SmbUser gets one. No GoogleTest in here: the fuzz targets use it too.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "krb5/gsskerberos.h"
#include "smb/client/smbuser.h"

namespace vexo::test {

struct GssScript {
    struct Step {
        std::string token;
        int status = 0;  // 0 complete, 1 continue
    };
    // One per initSecurityContext; running out raises KerberosException.
    std::vector<Step> steps;
    std::string sessionKey;
    // What the session handed in: the cache, the target, and the input
    // token of every step after the first.
    std::string cacheName;
    std::string targetName;
    std::vector<std::string> inputs;
    int calls = 0;
};

class ScriptedGss : public GSSKerberos {
public:
    explicit ScriptedGss(std::shared_ptr<GssScript> script) : m_script(std::move(script)) {}

    void setTargetName(const std::string& name) override;
    void release() override {}
    krb5_dc_locator_fn resetCallbacks() override { return nullptr; }
    std::string initCredentials(const char* cacheName, krb5_dc_locator_fn locator) override;
    int initSecurityContext(const unsigned char* input, int inputLength, NetBuf& output,
                            unsigned requestFlags) override;
    std::string getCryptoKey() override { return m_script->sessionKey; }

private:
    std::shared_ptr<GssScript> m_script;
};

class ScopedGssScript {
public:
    explicit ScopedGssScript(std::shared_ptr<GssScript> script);
    ~ScopedGssScript();
    ScopedGssScript(const ScopedGssScript&) = delete;
    ScopedGssScript& operator=(const ScopedGssScript&) = delete;

private:
    SmbUser::GssMaker m_previous;
};

}  // namespace vexo::test
