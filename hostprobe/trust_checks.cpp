// The trust binding of --xdomain and its search for trusted-domain objects.
#include "hostprobe/trust_checks.h"

#include <iostream>
#include <memory>

#include "binding/adbinding.h"
#include "cli/cli_ulkutils.h"
#include "hostprobe/check_options.h"
#include "hostprobe/test_result.h"
#include "krb5/aduser.h"
#include "krb5/find_kdc.h"
#include "runtime/properties.h"
#include "runtime/shredder.h"
#include "runtime/string_util.h"

namespace vexo {

namespace {

// Made by the first walk and kept for the process: every search of the walk
// uses its credential cache and Kerberos context. Made on first use, so it
// goes at exit before the constants its release still reads (the library's
// trace of the cache's removal asks the configuration).
std::shared_ptr<ADBinding>& trustBinding() {
    static std::shared_ptr<ADBinding> binding;
    return binding;
}

// A string's characters zeroed before it is emptied.
void wipeText(std::string& text) {
    for (char& c : text) {
        c = '\0';
    }
    text.clear();
}

// The credentials DetermineCredentials chose: a cache, else user and password.
struct TrustCredentials {
    std::string user;
    std::string password;
    std::string cacheName;
    bool useCache = false;
    ~TrustCredentials() { wipeText(password); }
};

std::shared_ptr<ADBinding> makeTrustBinding(const CheckOptions& options, const TrustCredentials& credentials) {
    std::shared_ptr<ADBinding> binding;
    if (credentials.useCache) {
        binding = std::make_shared<ADBinding>(options.domain.c_str(), credentials.cacheName.c_str(), false,
                                              options.servername.c_str(), options.siteName.c_str(),
                                              krb5_dc_locator_callback);
    } else {
        binding = std::make_shared<ADBinding>(options.domain, credentials.user, credentials.password,
                                              options.siteName, false, options.servername,
                                              krb5_dc_locator_callback);
        binding->gicCallback = gic_with_password_callback;
        binding->gicCallbackData = std::make_shared<Shredder>(credentials.password);
        binding->gicDataCopy = gic_shredder_callback_data_copy_function;
        binding->gicDataFree = gic_shredder_callback_data_free_function;
    }
    binding->connect("", "", false);
    return binding;
}

// "agentrix.ldap.trust.timeout": the search time-out in seconds, 5 when unset.
long trustTimeout() {
    return Props().getInt("agentrix.ldap.trust.timeout", 5);
}

void searchTrusts(const std::string& domain, bool gc, const std::string& base, const std::string& filter,
                  const char* const* attrs, ADObjectList& out) {
    ADBinding binding(domain, trustBinding()->getCacheName(), trustBinding()->getKerberosContext(), gc, "", "");
    binding.setSearchTimeout(trustTimeout(), 0);
    out = binding.search(filter, base, attrs, 2, 0, false, false);
}

}  // namespace

void prepareTrustBinding() {
    CheckOptions& options = *settings;
    if (!trustBinding()) {
        // Nothing reads the option's password once the binding is made or
        // has failed; the walk runs once per process.
        struct WipeOption {
            Shredder& password;
            ~WipeOption() { password.wipe(); }
        } wipeOption{options.password};
        TrustCredentials credentials;
        credentials.user = options.user;
        credentials.password = options.password.str();
        // Its failures (no credentials and no prompt) end the domain's run.
        credentials.useCache = DetermineCredentials(credentials.user, credentials.password, credentials.cacheName,
                                                    options.domain, true);
        try {
            trustBinding() = makeTrustBinding(options, credentials);
        } catch (const ULKException& e) {
            Test test("TRUST", "Prepare binding for trust domains check");
            test.setFailed();
            test.addComment("%s", "Failed to authenticate to the domain.");
            logLine() << "Please check if the correct password was supplied: " << e.what() << '\n';
            return;
        }
    }
    walkTrustedDomains();
}

bool checkGcForTrusts(const std::string& domain, const std::string& base, const std::string& filter,
                      const char* const* attrs, ADObjectList& out) {
    try {
        searchTrusts(domain, true, base, filter, attrs, out);
        return true;
    } catch (const VEXOException& first) {
        if (!isServerUnavailable(&first)) {
            return false;
        }
    }
    try {
        searchTrusts(domain, false, base, filter, attrs, out);
        std::clog << domain << " GC unavailable. Some forest and domain trust "
                  << "relationships may be unavailable" << '\n';
        return true;
    } catch (const VEXOException&) {
        std::clog << domain << " unavailable. Some forest and domain trust "
                  << "relationships may be unavailable" << '\n';
        return false;
    }
}

}  // namespace vexo
