#include "krb5/krb5spn.h"

#include "runtime/log.h"

namespace vexo {

CanonicalSpn::CanonicalSpn(const std::string& nameArg) : name(nameArg)
{
    parseName();
}

void CanonicalSpn::parseName()
{
    valid = false;
    service.clear();
    shortPrincName.clear();
    domain.clear();
    realm.clear();

    const std::size_t slash = name.find('/');
    if (slash == std::string::npos || slash == 0)
        return;
    service = name.substr(0, slash);
    shortPrincName = name.substr(slash + 1);

    const std::size_t at = shortPrincName.find('@');
    if (at != std::string::npos && at != 0) {
        realm = shortPrincName.substr(at + 1);
        shortPrincName.resize(at);
    }
    const std::size_t dot = shortPrincName.find('.');
    if (dot != std::string::npos && dot != 0) {
        domain = shortPrincName.substr(dot + 1);
        shortPrincName.resize(dot);
    }
    valid = true;

    static const LoggerPtr logger = getLogger("base.krb5spn");
    VEXO_LOG(logger, Logger::TRACE, "CanonicalSpn::parseName: name=%s service=%s shortprincname=%s domain=%s realm=%s",
             name.c_str(), service.c_str(), shortPrincName.c_str(), domain.c_str(), realm.c_str());
}

}  // namespace vexo
