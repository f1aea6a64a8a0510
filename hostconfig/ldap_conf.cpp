// LDAP client and slapd configuration.
#include <string>

#include "hostconfig/conf_util.h"
#include "hostconfig/edit_stream.h"
#include "hostconfig/editor_log.h"
#include "hostconfig/ldap_conf.h"
#include "hostconfig/scripts.h"
#include "runtime/log.h"
#include "runtime/properties.h"

namespace vexo {

namespace {

using confedit::configLogger;

}  // namespace

void updateLDAPConfig(const std::string& base, const std::string& path)
{
    if (base.find_first_of(std::string("\n\r\0", 3)) != std::string::npos) {
        VEXO_LOG(configLogger(), Logger::WARN, "Refusing search base with a line break for %s", path.c_str());
        return;
    }
    confedit::EditFiles files;
    if (!files.open(path, true)) {
        VEXO_LOG(configLogger(), Logger::DEBUG, "Failed to get permission for %s , skipping update ....",
                 path.c_str());
        return;
    }
    for (std::string line; std::getline(files.in, line);) {
        files.copyStream << line << '\n';
        files.newStream << line << '\n';
    }
    files.newStream << "BASE    " << base << '\n'
                    << "URI     ldap://\n"
                    << "SASL_MACHINE_CCACHE    FILE:" << Props().get("agentrix.krb5.ccache.file", "/etc/krb5.ccache")
                    << '\n'
                    << "SASL_MACHINE_KEYTAB    " << Props().get("agentrix.krb5.keytab", "/etc/krb5.keytab") << '\n';
    files.postProcess(files.close() ? EDIT_CHANGED : EDIT_FAILED, path);
}

int applySlapdConf()
{
    if (!Props().getBool("agentrix.autoedit.slapd", true)) {
        VEXO_LOG(configLogger(), Logger::DEBUG, "Auto edit slapd config file is turned off, skipped.");
        return 0;
    }
    return RunAutoEditScript(AUTOEDIT_SLAPD_SCRIPT, {"--cfg_file", SLAPD_CONF});
}

}  // namespace vexo
