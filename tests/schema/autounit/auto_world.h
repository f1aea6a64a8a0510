// What the auto-zone tests share: an agent that knows domains (its
// domain-information list, the joined domain's SID, NTLM names, UPN and
// NTLM splitting for the name parser, objects by SID), a domain-controller
// binding whose health the test sets, and users and groups built in memory.
#pragma once

#include <gtest/gtest.h>

#include <strings.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "adnames/name_agent.h"
#include "adnames/ntlm_separators.h"
#include "adobject/entry_value.h"
#include "objecthelper/ad_object_helper.h"
#include "runtime/string_util.h"
#include "schema/autoschema.h"
#include "tests/objecthelper/doubles/scripted_cache_binding.h"
#include "tests/objecthelper/doubles/test_helper_agent.h"
#include "tests/runtime/record_capture.h"
#include "tests/runtime/scoped_key.h"
#include "wire/guid.h"

namespace vexo::test {

inline const char* const JOINED_SID = "S-1-5-21-1-2-3";
inline const char* const JOINED = "VEXOLAB.TEST";
inline const char* const USERS_OU = "OU=vexo,DC=vexolab,DC=test";

class AutoAgent : public TestHelperAgent, public NameAgent {
public:
    AutoAgent() : TestHelperAgent(nullptr)
    {
        domain = JOINED;
        ntlmNames[JOINED] = "VEXOLAB";
    }

    // --- The domain list.
    SID agentDomainSid() override { return domainSid; }
    ADObjectList getDomainInfoList() override
    {
        ADObjectList copy;
        for (ADObject entry : *domainInfo)
            copy->push_back(entry.clone());
        return copy;
    }
    void addDomain(const std::string& name, const std::string& sid, int direction = 3)
    {
        ADObject entry{std::string()};
        entry["cn"] = name;
        entry["trustDirection"] = direction;
        entry.setSID(sid);
        domainInfo->push_back(entry);
    }

    // --- What the name parser asks.
    bool isKnownDomain(const std::string& name, bool) override { return !adDomainOf(name).empty(); }
    bool splitNtlmName(const std::string& name, std::string& account, std::string& ntlmDomain,
                       std::string& adDomain, bool) override
    {
        const std::size_t at = name.find_first_of(getNtlmSeparators());
        if (at == std::string::npos)
            return false;
        for (const auto& [ad, ntlm] : ntlmNames) {
            if (strcasecmp(ntlm.c_str(), name.substr(0, at).c_str()) == 0) {
                account = name.substr(at + 1);
                ntlmDomain = ntlm;
                adDomain = ad;
                return true;
            }
        }
        return false;
    }
    bool splitUpn(const std::string& upn, std::string& name, std::string& suffix, bool) override
    {
        const std::size_t at = upn.rfind('@');
        if (at == std::string::npos)
            return false;
        const std::string tail = upn.substr(at + 1);
        if (adDomainOf(tail).empty() && altSuffixes.count(toLower(tail)) == 0)
            return false;
        name = upn.substr(0, at);
        suffix = tail;
        return true;
    }
    bool isMitRealm(const std::string&) override { return false; }
    int findAltUpnForest(const std::string& suffix, std::vector<std::string>& forests, bool collect) override
    {
        if (altSuffixes.count(toLower(suffix)) == 0)
            return 0;
        if (collect)
            forests = {"vexolab.test"};
        return 1;
    }
    std::string agentDomain() const override { return domain; }
    std::string agentForest() const override { return "vexolab.test"; }

    // --- Objects by SID.
    ADObject find(const SID& sid, const char* const*, const CacheOps&) override
    {
        sidLookups.push_back(sid.toString());
        const auto found = bySid.find(sid.toString());
        return found != bySid.end() ? found->second : ADObject(static_cast<ADObjectImpl*>(nullptr));
    }
    using TestHelperAgent::find;

    std::string adDomainOf(const std::string& name) const
    {
        for (const auto& [ad, ntlm] : ntlmNames) {
            if (strcasecmp(ad.c_str(), name.c_str()) == 0)
                return ad;
        }
        return std::string();
    }

    SID domainSid{JOINED_SID};
    ADObjectList domainInfo;
    std::set<std::string> altSuffixes;
    std::map<std::string, ADObject> bySid;
    std::vector<std::string> sidLookups;
};

// The agent with the joined domain listed (two-way) and a healthy binding.
class AutoWorld {
public:
    AutoWorld()
    {
        agent.setDCBinding(&binding);
        agent.started = true;
        agent.addDomain(JOINED, JOINED_SID);
    }

    static ADObject object(const std::string& category, const std::string& sam, const std::string& sid,
                           const std::string& ou = USERS_OU)
    {
        ADObject made("CN=" + sam + "," + ou);
        made["_objectCategory"] = category;
        if (!sam.empty())
            made["sAMAccountName"] = sam;
        if (!sid.empty())
            made.setSID(sid);
        return made;
    }
    static ADObject user(const std::string& sam, int rid = 1105, const std::string& domainSid = JOINED_SID,
                         const std::string& ou = USERS_OU)
    {
        return object("Person", sam, domainSid + "-" + std::to_string(rid), ou);
    }
    static ADObject group(const std::string& sam, int rid, const std::string& domainSid = JOINED_SID)
    {
        return object("Group", sam, domainSid + "-" + std::to_string(rid));
    }
    static std::vector<std::string> values(ADObject& object, const char* name)
    {
        if (!object.attributeExists(name, false))
            return {};
        return {object[name].m_values.begin(), object[name].m_values.end()};
    }

    // Links the directory-object helper's unit, which registers the caching
    // binding's helpers and the auto zone's (no helper is made here).
    bool linked = [] {
        ADObjectHelper& (*volatile instance)() = &ADObjectHelper::instance;
        return instance != nullptr;
    }();
    AutoAgent agent;
    ScriptedCacheBinding binding{&agent, JOINED};
    RecordCapture capture{"base.schema.auto"};
};

inline std::size_t records(const std::string& text) { return RecordCapture::count(text); }

}  // namespace vexo::test
