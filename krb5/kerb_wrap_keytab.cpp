// The keytab holder and cursor of kerb_wrap.h.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>

#include "krb5/kerb_wrap.h"
#include "runtime/error_util.h"
#include "runtime/file_util.h"
#include "runtime/log.h"
#include "runtime/ulkexcept.h"

namespace vexo {

namespace {

const char LOG_CHANNEL[] = "base.kerberos.wrap";

std::string afterFirstColon(const std::string& name)
{
    const auto colon = name.find(':');
    return colon == std::string::npos ? name : name.substr(colon + 1);
}

}  // namespace

KerberosKeytab::KerberosKeytab(krb5_context ctx, const std::string& name)
    : m_context(ctx), m_path(afterFirstColon(name)), m_uncaught(std::uncaught_exceptions())
{
    krb5_error_code code = krb5_kt_resolve(ctx, name.c_str(), &m_keytab);
    if (code != 0) {
        m_keytab = nullptr;
        throw IOException(__FILE__, __LINE__, "Cannot open ktab " + name, static_cast<int>(code));
    }
}

KerberosKeytab::~KerberosKeytab() noexcept(false)
{
    if (std::uncaught_exceptions() > m_uncaught) {
        discard();
        return;
    }
    try {
        commit();
    } catch (...) {
        (void)closeHandle();
        throw;
    }
    if (closeHandle() != 0) {
        throw IOException(__FILE__, __LINE__, "Cannot close ktab " + m_path, EIO);
    }
}

krb5_error_code KerberosKeytab::closeHandle()
{
    if (m_keytab == nullptr) {
        return 0;
    }
    krb5_error_code code = krb5_kt_close(m_context, m_keytab);
    m_keytab = nullptr;
    return code;
}

void KerberosKeytab::switchTo(krb5_keytab keytab, const std::string& tempPath)
{
    m_keytab = keytab;
    m_tempPath = tempPath;
}

// The temporary file holds the changes; the path still holds a complete
// copy of the keytab as it was, so dropping the temporary file is enough.
void KerberosKeytab::discard() noexcept
{
    (void)closeHandle();
    if (!m_tempPath.empty()) {
        VEXO_LOG(getLogger(LOG_CHANNEL), Logger::DEBUG, "Discarding uncommitted keytab changes in %s",
                 m_tempPath.c_str());
        (void)::unlink(m_tempPath.c_str());
        m_tempPath.clear();
    }
}

void KerberosKeytab::commit()
{
    krb5_error_code code = closeHandle();
    if (code != 0) {
        throw IOException(__FILE__, __LINE__, "Cannot close ktab " + m_path, static_cast<int>(code));
    }
    if (!m_tempPath.empty()) {
        if (renameFile(m_tempPath, m_path) != 0) {
            const int err = errno;
            const std::string text = "Cannot rename " + m_tempPath + " to " + m_path + ": " + std::strerror(err);
            throw IOException(__FILE__, __LINE__, text, err);
        }
        m_tempPath.clear();
    }
    code = krb5_kt_resolve(m_context, m_path.c_str(), &m_keytab);
    if (code != 0) {
        m_keytab = nullptr;
        throw IOException(__FILE__, __LINE__, "Cannot open ktab " + m_path, static_cast<int>(code));
    }
}

KerberosKeytabCursor::KerberosKeytabCursor(krb5_context ctx, krb5_keytab keytab)
    : m_context(ctx), m_keytab(keytab), m_uncaught(std::uncaught_exceptions())
{
    krb5_error_code code = krb5_kt_start_seq_get(ctx, keytab, &m_cursor);
    if (code != 0) {
        throw KerberosException(static_cast<int>(code), krb5ErrorText(code, "Scanning keytab"), __FILE__, __LINE__);
    }
    m_started = true;
}

KerberosKeytabCursor::~KerberosKeytabCursor() noexcept(false)
{
    if (!m_started) {
        return;
    }
    krb5_error_code code = krb5_kt_end_seq_get(m_context, m_keytab, &m_cursor);
    if (code != 0 && std::uncaught_exceptions() <= m_uncaught) {
        throw KerberosException(static_cast<int>(code), krb5ErrorText(code, "Scanning keytab"), __FILE__, __LINE__);
    }
}

krb5_keytab_entry* KerberosKeytabCursor::next()
{
    krb5_error_code code = krb5_kt_next_entry(m_context, m_keytab, &m_entry, &m_cursor);
    if (code == KRB5_KT_END) {
        return nullptr;
    }
    if (code != 0) {
        throw KerberosException(static_cast<int>(code), krb5ErrorText(code, "Cannot get next entry in the keytab"),
                                __FILE__, __LINE__);
    }
    return &m_entry;
}

}  // namespace vexo
