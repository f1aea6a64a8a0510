// The runtime's random bytes come from the Kerberos library's generator,
// through a context of their own. The runtime sits below this layer, so the
// generator is installed when the program starts (an object linked with
// every program that links this component).
#include "runtime/random_util.h"

extern "C" {
#include <et/com_err.h>
}
#include <krb5.h>

#include <cstring>
#include <vector>

#include "krb5/kerb_wrap.h"
#include "runtime/log.h"
#include "runtime/ulkexcept.h"

namespace vexo {

namespace {

const LoggerPtr& randomLogger()
{
    static thread_local LoggerPtr logger = getLogger("util.random");
    return logger;
}

std::string kerberosRandomBytes(size_t length)
{
    KerberosContext context(KerberosContext::BadConfig::EmptyProfile);
    std::vector<char> buffer(length);
    krb5_data data;
    data.magic = 0;
    data.length = static_cast<unsigned int>(length);
    data.data = buffer.data();
    const krb5_error_code code = krb5_c_random_make_octets(context.get(), &data);
    if (code != 0) {
        const char* text = error_message(code);
        VEXO_LOG(randomLogger(), Logger::INFO, "Failed to generate random number: %s(rc=%d)", text,
                 static_cast<int>(code));
        throw KerberosException(static_cast<int>(code), std::string("krb5_c_random_make_octets failed:") + text,
                                __FILE__, __LINE__);
    }
    std::string result(buffer.data(), length);
    if (!buffer.empty()) {
        explicit_bzero(buffer.data(), buffer.size());
    }
    return result;
}

struct Installer {
    Installer() { setRandomSource(&kerberosRandomBytes); }
};
const Installer installer;

}  // namespace

}  // namespace vexo
