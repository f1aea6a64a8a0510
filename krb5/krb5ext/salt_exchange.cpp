// The salt-only AS exchange and the option records that can carry its
// mark. Stock keeps its own "extended options" flag private, so the mark
// lives in a table of the records this layer allocated.
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <unordered_map>

#include "krb5/krb5ext/krb5ext.h"
#include "krb5/krb5ext/layer_trace.h"

namespace {

// Bits of the public record's flags that stock reserves for itself (its
// extended and shallow-copy marks): a plain copy must not carry them.
constexpr krb5_flags STOCK_PRIVATE_FLAGS = static_cast<krb5_flags>(0xc0000000u);

std::mutex marksMutex;
// Records made by vx_krb5_get_init_creds_opt_alloc -> their salt-only mark.
std::unordered_map<const krb5_get_init_creds_opt*, int>& marks()
{
    static auto* table = new std::unordered_map<const krb5_get_init_creds_opt*, int>();
    return *table;
}

bool setMark(const krb5_get_init_creds_opt* opt, int value)
{
    std::lock_guard<std::mutex> lock(marksMutex);
    const auto found = marks().find(opt);
    if (found == marks().end()) {
        return false;
    }
    found->second = value;
    return true;
}

// A record of ours with the caller's public settings (the salt buffer
// pointer included), released when the exchange ends.
struct OwnedOptions {
    krb5_context context;
    krb5_get_init_creds_opt* opt = nullptr;
    ~OwnedOptions()
    {
        if (opt != nullptr) {
            vx_krb5_get_init_creds_opt_free(context, opt);
        }
    }
};

krb5_error_code copySettings(krb5_context context, const krb5_get_init_creds_opt& from, OwnedOptions& to)
{
    krb5_error_code code = vx_krb5_get_init_creds_opt_alloc(context, &to.opt);
    if (code != 0) {
        to.opt = nullptr;
        return code;
    }
    const krb5_flags ownFlags = to.opt->flags & STOCK_PRIVATE_FLAGS;
    *to.opt = from;
    to.opt->flags = (from.flags & ~STOCK_PRIVATE_FLAGS) | ownFlags;
    return 0;
}

}  // namespace

extern "C" krb5_error_code vx_krb5_get_init_creds_opt_alloc(krb5_context context, krb5_get_init_creds_opt** opt)
{
    if (opt == nullptr) {
        return EINVAL;
    }
    krb5_error_code code = krb5_get_init_creds_opt_alloc(context, opt);
    if (code != 0) {
        return code;
    }
    try {
        std::lock_guard<std::mutex> lock(marksMutex);
        marks()[*opt] = 0;
    } catch (...) {
        krb5_get_init_creds_opt_free(context, *opt);
        *opt = nullptr;
        return ENOMEM;
    }
    return 0;
}

extern "C" void vx_krb5_get_init_creds_opt_free(krb5_context context, krb5_get_init_creds_opt* opt)
{
    if (opt == nullptr) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(marksMutex);
        marks().erase(opt);
    }
    krb5_get_init_creds_opt_free(context, opt);
}

extern "C" krb5_error_code krb5_get_init_creds_opt_set_salt_only(krb5_context, krb5_get_init_creds_opt* opt,
                                                                  int salt_only)
{
    return opt != nullptr && setMark(opt, salt_only) ? 0 : EINVAL;
}

extern "C" krb5_error_code krb5_get_init_creds_opt_take_salt(krb5_context, krb5_get_init_creds_opt* opt,
                                                              krb5_data** salt)
{
    if (opt == nullptr) {
        return EINVAL;
    }
    if (salt != nullptr) {
        *salt = (opt->flags & KRB5_GET_INIT_CREDS_OPT_SALT) ? opt->salt : nullptr;
    }
    opt->flags &= ~KRB5_GET_INIT_CREDS_OPT_SALT;
    opt->salt = nullptr;
    return 0;
}

extern "C" krb5_error_code krb5_get_principal_salt(krb5_context context, krb5_principal principal,
                                                   krb5_get_init_creds_opt* options)
{
    using namespace vexo::krb5ext;

    if (options == nullptr || (options->flags & KRB5_GET_INIT_CREDS_OPT_SALT) == 0 || options->salt == nullptr) {
        return EINVAL;
    }
    OwnedOptions ownCopy{context};
    const krb5_get_init_creds_opt* marked = options;
    if (!setMark(options, 1)) {
        contextTrace(context, "Allocating gic opt for %s to get salt", principalText(context, principal).c_str());
        krb5_error_code code = copySettings(context, *options, ownCopy);
        if (code == 0 && !setMark(ownCopy.opt, 1)) {
            code = EINVAL;
        }
        if (code != 0) {
            contextTrace(context, "Error getting principal salt for %s: %d", principalText(context, principal).c_str(),
                         static_cast<int>(code));
            return code;
        }
        marked = ownCopy.opt;
    }
    // Stock would take a salt given in the options as the one to use; here
    // the buffer is where the answer goes, so the exchange runs on a plain
    // copy without it.
    krb5_get_init_creds_opt request = *marked;
    request.flags &= ~(KRB5_GET_INIT_CREDS_OPT_SALT | STOCK_PRIVATE_FLAGS);
    request.salt = nullptr;
    krb5_enctype etype = ENCTYPE_NULL;
    krb5_data salt{};
    krb5_data params{};
    krb5_error_code code = krb5_get_etype_info(context, principal, &request, &etype, &salt, &params);
    if (marked == options) {
        (void)setMark(options, 0);
    }
    krb5_free_data_contents(context, &params);
    if (code != 0) {
        krb5_free_data_contents(context, &salt);
        return code;
    }
    // The caller's buffer receives the library's allocation (empty when the
    // KDC named no salt).
    *options->salt = salt;
    return 0;
}
