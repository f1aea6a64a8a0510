#include <krb5.h>

#include <cerrno>

#include "krb5/kerb_wrap.h"
#include "krb5/krb5ext/layer_profile.h"
#include "hostprobe/check_options.h"
#include "hostprobe/console_text.h"
#include "hostprobe/options.h"
#include "runtime/config_file.h"
#include "runtime/string_util.h"

namespace vexo {

void setupKerberos(CheckOptions& options) {
    // The default constructor raises on a malformed krb5.conf and never
    // touches the file: a diagnostic run leaves the host's files alone.
    options.kerberosContext = std::make_unique<KerberosContext>();
    std::string realm = toUpper(options.domain);
    // The library copies the realm; a failure only leaves the default unset.
    (void)krb5_set_default_realm(options.kerberosContext->get(), realm.c_str());
    if (!options.testOs && !options.testNet && !options.testAd) {
        options.testOs = true;
        options.testNet = true;
        options.testAd = true;
    }
    options.domainControllers[options.domain] = std::make_unique<DcTable>();
}

std::string unreadableKerberosConfig() {
    for (const std::string& path : krb5ext::configuredFiles(false)) {
        UniqueFd fd;
        int error = 0;
        ConfigFileStatus status = openConfigFile(path, fd, error);
        // A missing file is skipped by the library as well.
        if (status != ConfigFileStatus::OK && !(status == ConfigFileStatus::FAILED && error == ENOENT)) {
            return consoleName(path) + ": " + configFileReason(status, error);
        }
    }
    return "";
}

}  // namespace vexo
