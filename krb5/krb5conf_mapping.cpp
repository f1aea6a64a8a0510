// The two sources of extra [domain_realm] mappings: the administrator's
// mapping file and the directory's alternate UPN suffixes.
#include <string>

#include "krb5/krb5conf.h"
#include "krb5/krb5conf_data.h"
#include "krb5/krb5conf_log.h"
#include "runtime/error_util.h"
#include "runtime/log.h"
#include "runtime/names_keys.h"
#include "runtime/properties.h"
#include "runtime/secure_open.h"
#include "runtime/string_util.h"

namespace vexo {

namespace {

const char DEFAULT_MAPPING_FILE[] = "/etc/tolvenor/domain_realm";

void logRefusal(const std::string& path, int status)
{
    const char* p = path.c_str();
    switch (status) {
    case SECURE_MISSING:
        break;
    case SECURE_NOT_ROOT_OWNED:
        VEXO_LOG(krb5confLogger(), Logger::WARN,
                 "domain_realm file [%s] is not owned by root. Skip reading. Please change its owner to root to "
                 "enhance security.",
                 p);
        break;
    case SECURE_WORLD_WRITABLE:
        VEXO_LOG(krb5confLogger(), Logger::WARN,
                 "domain_realm file [%s] is world writable. Skip reading. Please ensure the file is not world "
                 "writable to enhance security.",
                 p);
        break;
    case SECURE_NO_ACCESS:
        VEXO_LOG(krb5confLogger(), Logger::WARN,
                 "No permission to access domain_realm file [%s]. Skip reading. Please ensure the file is "
                 "accessible.",
                 p);
        break;
    case SECURE_SYMLINK:
        VEXO_LOG(krb5confLogger(), Logger::INFO,
                 "domain_realm file [%s] is symlink. Skip reading. Please ensure the file is not symlink", p);
        break;
    case SECURE_HARDLINKS:
        VEXO_LOG(krb5confLogger(), Logger::INFO,
                 "domain_realm [%s] has more than one hardlinks. Skip reading. Please ensure the file has only one "
                 "hardlink",
                 p);
        break;
    case SECURE_NOT_REGULAR:
        VEXO_LOG(krb5confLogger(), Logger::INFO,
                 "domain_realm [%s] is not a regular file. Skip reading. Please ensure the file is a regular file.",
                 p);
        break;
    default:
        VEXO_LOG(krb5confLogger(), Logger::DEBUG,
                 "Cannot open domain_realm file [%s] due to unknown error. Skip reading. (status=%d).", p, status);
        break;
    }
}

void addMappingLine(Krb5ConfData& data, const std::string& line)
{
    if (isEmptyLine(line)) {
        return;
    }
    const size_t equals = line.find('=');
    if (equals == std::string::npos || equals + 1 == line.size()) {
        return;
    }
    const std::string realm = line.substr(0, equals);
    const std::string list = line.substr(equals + 1);
    size_t start = 0;
    while (true) {
        const size_t end = list.find(';', start);
        const std::string piece = trim(list.substr(start, end == std::string::npos ? std::string::npos : end - start));
        VEXO_LOG(krb5confLogger(), Logger::DEBUG, "realm name %s=%s\n", realm.c_str(), piece.c_str());
        if (!piece.empty()) {
            addDomainRealm(data, realm, piece, false, false);
        }
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
}

}  // namespace

void updateDomainRealmFromReg(Krb5ConfData& data)
{
    const std::string path = Props().get(PN::GP_MAPPERS_DOMAIN_REALM_FILE, DEFAULT_MAPPING_FILE);
    try {
        secure_ifstream in(path);
        if (!in) {
            VEXO_LOG(krb5confLogger(), Logger::INFO, "Could not open domain_realm:%s for reading.", path.c_str());
            return;
        }
        std::string line;
        while (std::getline(in, line)) {
            addMappingLine(data, line);
        }
    } catch (const FileSecurityException& e) {
        logRefusal(path, e.reason());
    }
}

void updateDomainRealmFromAltupn(Krb5ConfData& data, const AltUpnMap* altUpn)
{
    if (altUpn == nullptr) {
        return;
    }
    VEXO_LOG(krb5confLogger(), Logger::DEBUG, "Adding to krb5.conf [domain_realm] section with info from ALTUPN...");
    for (const auto& [domain, suffixes] : *altUpn) {
        for (const std::string& suffix : suffixes) {
            VEXO_LOG(krb5confLogger(), Logger::DEBUG, "Now adding: realm name %s=%s\n", domain.c_str(), suffix.c_str());
            addDomainRealm(data, domain, suffix, false, false);
        }
    }
}

void updateDomainRealm(Krb5ConfData& data, const AltUpnMap* altUpn)
{
    updateDomainRealmFromReg(data);
    updateDomainRealmFromAltupn(data, altUpn);
}

}  // namespace vexo
