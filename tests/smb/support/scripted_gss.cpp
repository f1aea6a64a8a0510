/*
 * Plays back a fixed list of GSS tokens and statuses and records what the session passes in. All
 * contexts made in one scope share a single GssScript, so its step counter runs on from one
 * context to the next.
 */
#include "tests/smb/support/scripted_gss.h"

#include <utility>

#include "runtime/ulkexcept.h"
#include "wire/netbuf.h"

namespace vexo::test {

void ScriptedGss::setTargetName(const std::string& name)
{
    // The name only: no Kerberos import.
    GSS::setTargetName(name);
    m_script->targetName = name;
}

std::string ScriptedGss::initCredentials(const char* cacheName, krb5_dc_locator_fn)
{
    m_script->cacheName = cacheName != nullptr ? cacheName : "";
    return m_script->cacheName;
}

int ScriptedGss::initSecurityContext(const unsigned char* input, int inputLength, NetBuf& output, unsigned)
{
    const std::size_t step = static_cast<std::size_t>(m_script->calls++);
    // Recorded before the check for a remaining step, so the input of a call that then raises is
    // kept too. A null or empty input is stored as an empty string.
    if (step > 0)
        m_script->inputs.emplace_back(reinterpret_cast<const char*>(input),
                                      input != nullptr && inputLength > 0 ? static_cast<std::size_t>(inputLength) : 0);
    if (step >= m_script->steps.size())
        throw KerberosException(0, "scripted GSS: no step left", __FILE__, __LINE__);
    output.setCursor(0);
    const GssScript::Step& next = m_script->steps[step];
    output.putData(next.token.data(), next.token.size());
    return next.status;
}

ScopedGssScript::ScopedGssScript(std::shared_ptr<GssScript> script)
{
    // The maker's own copy of the pointer keeps the script alive. Nested scopes must end in
    // reverse order for the right maker to return.
    m_previous = SmbUser::setGssMaker(
        [script]() -> std::unique_ptr<GSSKerberos> { return std::make_unique<ScriptedGss>(script); });
}

ScopedGssScript::~ScopedGssScript()
{
    SmbUser::setGssMaker(std::move(m_previous));
}

}  // namespace vexo::test
