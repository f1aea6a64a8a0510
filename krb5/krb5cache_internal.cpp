#include "krb5/krb5cache_internal.h"

#include "krb5/krb5cache.h"
#include "runtime/ulkexcept.h"

namespace vexo::krb5cache {

LoggerPtr logger() { return getLogger("base.kerberos.krb5cache"); }

void resolve(krb5_context context, const std::string& name, KerberosCCache& holder, const std::string& label)
{
    krb5_error_code code = krb5_cc_resolve(context, name.c_str(), &holder.cache);
    if (code != 0) {
        holder.cache = nullptr;
        throw KerberosException(code, label + ":" + error_message(code), __FILE__, __LINE__);
    }
    holder.context = context;
    holder.close = true;
}

}  // namespace vexo::krb5cache
