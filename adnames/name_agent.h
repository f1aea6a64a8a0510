// What account-name parsing asks of the agent. The agent sits above the
// names code: ADAgent implements this interface, and callers hand it to
// ADNames.
#pragma once

#include <string>
#include <vector>

namespace vexo {

class NameAgent {
public:
    // An entry of the domain-information list or a domain that DNS knows;
    // throws BaseException (1036) for a blocked domain when checkBlocked.
    virtual bool isKnownDomain(const std::string& domain, bool checkBlocked) = 0;
    // Splits "DOMAIN<separator>account".
    virtual bool splitNtlmName(const std::string& name, std::string& account, std::string& ntlmDomain,
                               std::string& adDomain, bool checkBlocked) = 0;
    // Splits at the rightmost '@' whose suffix is known.
    virtual bool splitUpn(const std::string& name, std::string& account, std::string& suffix, bool checkBlocked) = 0;
    // The domain is a Kerberos realm of another kind.
    virtual bool isMitRealm(const std::string& domain) = 0;
    // Which forests list suffix as an alternate UPN suffix (bits 1 and 2).
    virtual int findAltUpnForest(const std::string& suffix, std::vector<std::string>& forests, bool collect) = 0;
    // The joined domain (upper case) and the forest root domain.
    virtual std::string agentDomain() const = 0;
    virtual std::string agentForest() const = 0;

protected:
    ~NameAgent() = default;
};

}  // namespace vexo
