// The keytab holder and cursor of kerb_wrap.h.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>

#include "krb5/kerb_wrap.h"
#include "krb5/krb5_channels.h"
#include "krb5/krb5_files.h"
#include "runtime/error_util.h"
#include "runtime/file_util.h"
#include "runtime/log.h"
#include "runtime/ulkexcept.h"
#include "runtime/unique_fd.h"

namespace vexo {

namespace {

std::string keytabName(krb5_context ctx, krb5_keytab keytab)
{
    char name[4096];
    return krb5_kt_get_name(ctx, keytab, name, sizeof name) == 0 ? std::string(name) : std::string();
}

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
        VEXO_LOG(getLogger(KERB_WRAP_CHANNEL), Logger::DEBUG, "Discarding uncommitted keytab changes in %s",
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
    m_path = keytabFilePath(keytabName(ctx, keytab));
    if (!m_path.empty()) {
        krb5_error_code refused = 0;
        UniqueFd fd(openKeytabFile(m_path, refused));
        if (refused != 0) {
            throw KerberosException(static_cast<int>(refused), krb5ErrorText(refused, "Scanning keytab"), __FILE__,
                                    __LINE__);
        }
        if (fd.get() >= 0) {
            KeytabLayout layout = keytabLayout(fd.get());
            m_layoutKnown = layout.known;
            m_entries = std::move(layout.entries);
            m_brokenAt = layout.brokenAt;
        }
    }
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
        // The library ends a scan at the first record it cannot read, which
        // would pass a damaged keytab off as a shorter (or empty) one.
        long damage = -1;
        if (m_layoutKnown) {
            damage = m_read < m_entries.size() ? m_entries[m_read] : m_brokenAt;
        }
        if (damage >= 0) {
            m_damaged = true;
            VEXO_LOG(getLogger(KEYTAB_CHANNEL), Logger::DEBUG,
                     "Keytab %s is damaged: no entry can be read at offset %ld (%zu entries read)", m_path.c_str(),
                     damage, m_read);
            throw KerberosException(KRB5_KT_FORMAT, krb5ErrorText(KRB5_KT_FORMAT, "Scanning keytab"), __FILE__,
                                    __LINE__);
        }
        return nullptr;
    }
    ++m_read;
    if (code != 0) {
        throw KerberosException(static_cast<int>(code), krb5ErrorText(code, "Cannot get next entry in the keytab"),
                                __FILE__, __LINE__);
    }
    return &m_entry;
}

}  // namespace vexo
