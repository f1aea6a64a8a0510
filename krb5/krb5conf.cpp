#include "krb5/krb5conf.h"

extern "C" {
#include <et/com_err.h>
}
#include <krb5.h>

#include "runtime/fips.h"
#include "runtime/log.h"
#include "runtime/names_keys.h"
#include "runtime/properties.h"

namespace vexo {

namespace {

const char LOG_CHANNEL[] = "base.kerberos.krb5conf";
const char DEFAULT_ENCTYPES[] = "aes256-cts aes128-cts arcfour-hmac-md5 des-cbc-md5 des-cbc-crc";

}  // namespace

int readKrb5EncListFromConf(int32_t* enctypes, int n, bool fipsFilter, bool warnUnknown)
{
    if (enctypes == nullptr || n < 1) {
        return 0;
    }
    int count = 0;
    if (n > 1) {
        auto names = Props().getValueList(PN::AGENTRIX_KRB5_TKT_ENCRYPTION_TYPES, DEFAULT_ENCTYPES);
        for (const std::string& name : *names) {
            if (count >= n - 1) {
                break;
            }
            krb5_enctype type = 0;
            if (krb5_string_to_enctype(const_cast<char*>(name.c_str()), &type) != 0) {
                if (warnUnknown) {
                    VEXO_LOG(getLogger(LOG_CHANNEL), Logger::WARN,
                             "Cannot map string '%s' to an enctype.Please check the spelling.", name.c_str());
                }
                continue;
            }
            if (fipsFilter && !FipsEncTypeAllowed(type)) {
                VEXO_LOG(getLogger(LOG_CHANNEL), Logger::DEBUG, "Enctype '%s' is not allowed in FIPS mode - ignored.",
                         name.c_str());
                continue;
            }
            enctypes[count++] = type;
        }
    }
    enctypes[count] = 0;
    return count;
}

}  // namespace vexo
