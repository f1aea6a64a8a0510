// Account-name forms: a fixed chain of recognisers, the first that settles
// the name ends it. Every question about domains goes to the agent; blocks
// arrive as BaseException 1036 and are kept either in the form they concern
// or as the pending error text.
#include "adnames/adnames.h"

#include "adnames/name_agent.h"
#include "krb5/krb5spn.h"
#include "runtime/ulkexcept.h"
#include "wire/dn.h"
#include "runtime/properties.h"
#include "runtime/string_util.h"

#include <algorithm>

namespace vexo {

namespace {

constexpr int kBaseExceptionClass = 23;
constexpr int kBlockedRc = 1036;

}  // namespace

ADNames::ADNames(NameAgent* agentArg, const std::string& nameArg) : agent(agentArg), name(nameArg)
{
    if (parseDN() || parseSpn() || parseCanonical() || parseNtlm() || parseUpn())
        return;
    parseSam();
}

ADNames::~ADNames() = default;

bool ADNames::getErrorText(std::string& text) const
{
    if (errorText.empty())
        return false;
    text = errorText;
    return true;
}

ADNames::FormList::iterator ADNames::find(int type)
{
    return std::find_if(forms.begin(), forms.end(), [type](const ADNameFormPtr& form) { return form->type == type; });
}

std::string ADNames::toString() const
{
    std::string text = "ADNames: " + name;
    if (forms.empty())
        return text + " Unknown!\n";
    text += "\n";
    for (const ADNameFormPtr& form : forms) {
        text += "name: " + form->name + " type=" + typeName(form->type) + " domain=" + form->domain;
        if (!form->blockReason.empty())
            text += " (blocked)";
        text += "\n";
    }
    return text;
}

const char* ADNames::typeName(int type)
{
    static const char* const kNames[] = {"Unknown", "NTLM", "UPN", "ALTUPN",    "SAMDOM", "MIT",      "SPN",
                                         "CANONICAL", "FQDN", "GUID", "SID", "SAM",    "SHORT_SPN"};
    constexpr int kCount = static_cast<int>(sizeof(kNames) / sizeof(kNames[0]));
    return type >= 0 && type < kCount ? kNames[type] : "<Not Implemented>";
}

void ADNames::addForm(int type, const std::string& formName, const std::string& formDomain)
{
    auto form = std::make_shared<ADNameForm>();
    form->type = type;
    form->name = formName;
    form->domain = formDomain;
    form->blockReason = errorText;
    errorText.clear();
    forms.push_back(std::move(form));
}

void ADNames::noteBlocked(const VEXOException& e)
{
    if (e.errorClass() != kBaseExceptionClass || e.rc() != kBlockedRc)
        return;
    errorText = e.what();
    done = true;
}

bool ADNames::checkDomain(const std::string& domain)
{
    if (domain.empty() || agent == nullptr)
        return false;
    try {
        return agent->isKnownDomain(domain, true);
    } catch (const VEXOException& e) {
        noteBlocked(e);
        return false;
    }
}

std::string ADNames::defaultDomain() const
{
    return agent != nullptr ? agent->agentDomain() : std::string();
}

bool ADNames::isServiceAccepted(const std::string& service)
{
    const std::string lower = toLower(service);
    if (lower == "host")
        return true;
    const auto accepted = Props().getValueList("agentrix.krb5.service.principals", "ftp cifs");
    return std::any_of(accepted->begin(), accepted->end(),
                       [&lower](const std::string& entry) { return toLower(entry) == lower; });
}

bool ADNames::parseDN()
{
    errorText.clear();
    try {
        if (hasDomainComponent(name)) {
            // The domain is checked before the form is added, so a DN in a
            // blocked domain yields a blocked form that lookups skip; the
            // block text also stays pending for callers that test only it.
            const std::string domain = dnToDomain(name);
            const bool known = checkDomain(domain);
            const std::string pending = errorText;
            addForm(ADNAME_FQDN, name, domain);
            errorText = pending;
            if (known)
                done = true;
            return done;
        }
        if (startsWith(name, "<GUID=") && name.size() == 39) {
            addForm(ADNAME_GUID, name, std::string());
            done = true;
            return true;
        }
        if (startsWith(name, "<SID=", true, false)) {
            addForm(ADNAME_SID, name, std::string());
            done = true;
            return true;
        }
    } catch (const VEXOException& e) {
        noteBlocked(e);
    }
    return done;
}

bool ADNames::parseSpn()
{
    errorText.clear();
    try {
        const CanonicalSpn spn(name);
        if (!spn.valid)
            return done;
        bool known = false;
        if (!spn.realm.empty()) {
            known = checkDomain(spn.realm);
            addForm(ADNAME_SPN, name.substr(0, name.size() - (spn.realm.size() + 1)), spn.realm);
        } else if (spn.domain.empty()) {
            // A short SPN never settles the name.
            addForm(ADNAME_SHORT_SPN, name, defaultDomain());
            return done;
        } else {
            known = checkDomain(spn.domain);
            addForm(ADNAME_SPN, name, spn.domain);
        }
        if (known && isServiceAccepted(spn.service))
            done = true;
    } catch (const VEXOException&) {
        // Not an SPN that can be used; the next recogniser decides.
    }
    return done;
}

bool ADNames::parseCanonical()
{
    errorText.clear();
    const std::size_t slash = name.find('/');
    if (slash == std::string::npos)
        return false;
    const std::string domain = name.substr(0, slash);
    if (checkDomain(domain))
        addForm(ADNAME_CANONICAL, name, domain);
    // A canonical form never ends the chain.
    return false;
}

bool ADNames::parseNtlm()
{
    errorText.clear();
    if (agent == nullptr)
        return done;
    try {
        std::string account;
        std::string ntlmDomain;
        std::string adDomain;
        if (agent->splitNtlmName(name, account, ntlmDomain, adDomain, true)) {
            addForm(ADNAME_NTLM, account, adDomain);
            done = true;
        }
    } catch (const VEXOException& e) {
        noteBlocked(e);
    }
    return done;
}

bool ADNames::parseUpn()
{
    errorText.clear();
    if (agent == nullptr)
        return done;
    try {
        std::string account;
        std::string suffix;
        if (!agent->splitUpn(name, account, suffix, true))
            return done;
        if (agent->isMitRealm(suffix)) {
            addForm(ADNAME_MIT, name, defaultDomain());
            done = true;
            return true;
        }
        std::vector<std::string> forests;
        if (agent->findAltUpnForest(suffix, forests, true) != 0) {
            // The agent's own forest first, the others in byte order.
            const std::string own = toLower(agent->agentForest());
            std::sort(forests.begin(), forests.end());
            const auto ownAt = std::find(forests.begin(), forests.end(), own);
            if (ownAt != forests.end() && ownAt != forests.begin()) {
                forests.erase(ownAt);
                forests.insert(forests.begin(), own);
            }
            for (const std::string& forestName : forests)
                addForm(ADNAME_ALTUPN, name, forestName);
            done = true;
            return true;
        }
        if (toLower(Props().get("agentrix.krb5.principal", "sam")) == "upn") {
            addForm(ADNAME_UPN, name, suffix);
            addForm(ADNAME_SAMDOM, account, suffix);
        } else {
            addForm(ADNAME_SAMDOM, account, suffix);
            addForm(ADNAME_UPN, name, suffix);
        }
        done = true;
        return true;
    } catch (const VEXOException& e) {
        noteBlocked(e);
    }
    return done;
}

bool ADNames::parseSam()
{
    errorText.clear();
    addForm(ADNAME_SAM, name, defaultDomain());
    return false;
}

}  // namespace vexo
