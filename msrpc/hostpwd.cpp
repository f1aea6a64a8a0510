#include "msrpc/hostpwd.h"

#include "krb5/kerb_wrap.h"
#include "krb5/krb5keytab.h"
#include "runtime/log.h"
#include "runtime/names_keys.h"
#include "runtime/osutil.h"
#include "runtime/properties.h"
#include "runtime/setting.h"
#include "runtime/string_util.h"
#include "runtime/ulkexcept.h"

namespace vexo {

namespace {

struct EntryHolder {
    krb5_context context;
    krb5_keytab_entry entry{};
    bool filled = false;
    ~EntryHolder()
    {
        // The library zeroes the key before releasing it.
        if (filled)
            krb5_free_keytab_entry_contents(context, &entry);
    }
};

}  // namespace

Shredder getMachineNtHash(std::string& userName, bool withDollar)
{
    KerberosContext context;
    const std::string keytabName = "WRFILE:" + Props().get(PN::AGENTRIX_KRB5_KEYTAB, "/etc/krb5.keytab");
    const LoggerPtr log = getLogger("util.hostpwd");
    if (log && log->isLevelEnabled(Logger::DEBUG))
        log->log(Logger::DEBUG, __FILE__, __LINE__, "getMachineNtHash", "Using keytab %s", keytabName.c_str());
    KerberosKeytab keytab(context.get(), keytabName);
    // HOST$@REALM: the keytab holds the account name in capitals.
    const std::string principalName = toUpper(prew2kHostName()) + "$@" + toUpper(loadSetting("domain"));
    PrincipalHolder principal{context.get()};
    const krb5_error_code parsed = krb5_parse_name(context.get(), principalName.c_str(), &principal.principal);
    if (parsed != 0)
        throw KerberosException(parsed, krb5ErrorText(parsed, "Failed sname to princ"), __FILE__, __LINE__);
    EntryHolder entry{context.get()};
    // kvno 0: the highest version present. A missing key is a failure: no
    // hash may come from an entry that is not there.
    const krb5_error_code code = krb5_kt_get_entry(context.get(), keytab.handle(), principal.principal, 0,
                                                   ENCTYPE_ARCFOUR_HMAC, &entry.entry);
    if (code != 0)
        throw KerberosException(code, krb5ErrorText(code, "getting keytab entry"), __FILE__, __LINE__);
    entry.filled = true;
    userName = withDollar ? machineAccountName() : prew2kHostName();
    return Shredder(reinterpret_cast<const char*>(entry.entry.key.contents), entry.entry.key.length);
}

}  // namespace vexo
