// The agent's domain-information list: which domains are known, which are
// Kerberos realms of another kind, which are reached only outbound, which
// domain a SID belongs to, which trusts are left out of the list, and the
// list's persistent copy (the setting "trusts") and dumps. Channel
// "base.adagent.domaininfo".
#include "agent/adagent.h"
#include "agent/adagent_internal.h"
#include "agent/domain_info.h"

#include "adobject/entry_value.h"
#include "cache/adcachebind.h"
#include "discovery/netstate.h"
#include "discovery/trustforesttrustinfo.h"
#include "net/findsrv.h"
#include "objecthelper/objecthelper.h"
#include "objecthelper/zonehier.h"
#include "runtime/log.h"
#include "runtime/setting.h"
#include "runtime/string_util.h"
#include "runtime/ulkexcept.h"
#include "schema/autoschema.h"
#include "wire/dn.h"

#include <cstdlib>
#include <list>
#include <sstream>

namespace {

using vexo::agent_detail::kBlockedRc;
using vexo::agent_detail::kForestTransitive;
using vexo::agent_detail::kSubtree;
using vexo::agent_detail::kWithinForest;
// The cache flags of the SID's global-catalog search.
constexpr vexo::CacheOps kSidSearchOps = 7;
// The fields of one line of the "trusts" setting.
constexpr std::size_t kTrustFields = 9;

using vexo::agent_detail::domainInfoLogger;

// An integer attribute of an entry; 0 when absent or empty.
int intValue(vexo::ADObject entry, const char* name)
{
    const std::string value = vexo::entryValue(entry, name);
    return value.empty() ? 0 : static_cast<int>(std::strtol(value.c_str(), nullptr, 10));
}

bool boolValue(vexo::ADObject entry, const char* name)
{
    return vexo::toUpper(vexo::entryValue(entry, name)) == "TRUE";
}

// "nETBIOSName" when set, else "flatName".
std::string netbiosName(vexo::ADObject entry)
{
    const std::string netbios = vexo::entryValue(entry, "nETBIOSName");
    return netbios.empty() ? vexo::entryValue(entry, "flatName") : netbios;
}

using vexo::agent_detail::sidText;

// The entry's prefix ids as the zones give them: the auto zone's prefix of
// its SID, else the hierarchy's ids of its "cn" once the hierarchy is
// loaded. Empty when there are none.
std::string prefixIds(vexo::ADObject entry)
{
    vexo::ZoneHierarchy& hierarchy = vexo::ZoneHierarchy::instance();
    const std::shared_ptr<vexo::ExtSchema> schema = hierarchy.getSchema(1);
    if (auto* autoZone = dynamic_cast<vexo::AutoSchema*>(schema.get()))
        return std::to_string(autoZone->getDomainPrefix(entry.getSID(), domainInfoName(entry)));
    if (!hierarchy.loaded)
        return std::string();
    return hierarchy.getDomainIds(vexo::entryValue(entry, "cn"));
}

// The lines of one entry; labels padded to width after four blanks.
std::vector<std::string> entryLines(vexo::ADObject entry, int width)
{
    const auto label = [width](const char* name) {
        std::string text = "    " + std::string(name);
        text.resize(4 + static_cast<std::size_t>(width), ' ');
        return text + "= ";
    };
    std::vector<std::string> lines;
    lines.push_back(vexo::entryValue(entry, "_dn"));
    lines.push_back(label("CN") + vexo::entryValue(entry, "cn"));
    lines.push_back(label("SID") + sidText(entry));
    lines.push_back(label("TRUST_ATTRS") + vexo::stringPrintf("0x%x", intValue(entry, "trustAttributes")));
    lines.push_back(label("TRUST_DIRECTION") + std::to_string(intValue(entry, "trustDirection")));
    lines.push_back(label("TRUST_TYPE") + std::to_string(intValue(entry, "trustType")));
    lines.push_back(label("NTLM NAME") + netbiosName(entry));
    lines.push_back(label("LOCAL FOREST") + (boolValue(entry, "_Foreign") ? "NO" : "YES"));
    const std::string ids = prefixIds(entry);
    if (!ids.empty())
        lines.push_back(label("PREFIX ID") + ids);
    if (entry.attributeExists("msDS-TrustForestTrustInfo", true))
        lines.push_back(vexo::TrustForestTrustInfo(vexo::entryValue(entry, "msDS-TrustForestTrustInfo")).toString());
    return lines;
}

// A field with a character that would add or shift entries of the setting.
bool unsafeField(const std::string& value)
{
    return value.find_first_of("|\n\r") != std::string::npos;
}

}  // namespace

// --- The list and its entries ---

std::string domainInfoName(vexo::ADObject entry)
{
    if (!entry)
        return std::string();
    if (entry.getCategory() == "Domain-DNS")
        return vexo::dnToDomain(vexo::entryValue(entry, "_dn"));
    return vexo::toUpper(vexo::entryValue(entry, "cn"));
}

std::string ADAgent::getDomainInfoName(vexo::ADObject entry) { return domainInfoName(std::move(entry)); }

bool ADAgent::isDomainInList(const std::string& name, const vexo::ADObjectList& list, bool onlyDomainDns)
{
    for (vexo::ADObject entry : *list) {
        if (onlyDomainDns && entry.getCategory() != "Domain-DNS")
            continue;
        if (domainInfoName(entry) == name)
            return true;
    }
    return false;
}

bool ADAgent::isDuplicateDomain(const std::string& name, const vexo::ADObjectList& list)
{
    int seen = 0;
    for (vexo::ADObject entry : *list) {
        if (domainInfoName(entry) == name && ++seen == 2)
            return true;
    }
    return false;
}

vexo::ADObject ADAgent::extractDomainFromList(const std::string& name, vexo::ADObjectList& list)
{
    for (auto it = list->begin(); it != list->end(); ++it) {
        if (domainInfoName(*it) == name) {
            vexo::ADObject found = *it;
            list->erase(it);
            return found;
        }
    }
    return vexo::ADObject();
}

vexo::ADObjectList ADAgent::getDomainInfoList()
{
    vexo::ADObjectList copies;
    vexo::Lock lock(domainInfoMutex);
    for (vexo::ADObject entry : *domainInfo) {
        if (entry)
            copies->push_back(entry.clone());
    }
    return copies;
}

std::string ADAgent::setDomainSite(const std::string& name, vexo::ADObject& entry, const std::string& description)
{
    const std::string preferred = vexo::NetworkState::getPreferredSite(name);
    VEXO_LOG(domainInfoLogger(), vexo::Logger::DEBUG, "Site for %s %s: %s", description.c_str(), name.c_str(),
             preferred.c_str());
    if (!preferred.empty())
        entry["_SITE"] = preferred;
    return preferred;
}

// --- Questions about domains ---

bool ADAgent::isKnownDomain(const std::string& name, bool checkBlocked)
{
    if (checkBlocked && vexo::NetworkState::isDomainBlocked(name))
        throw BaseException(__FILE__, __LINE__, vexo::stringPrintf("domain name is blocked: %s", name.c_str()),
                            kBlockedRc);
    if (!started)
        return true;
    if (name.empty())
        return false;
    const std::string upper = vexo::toUpper(name);
    // The joined domain is known before its trusts are discovered.
    if (upper == domain)
        return true;
    {
        vexo::Lock lock(domainInfoMutex);
        for (const vexo::ADObject& entry : *domainInfo) {
            if (vexo::entryValue(entry, "cn") == upper)
                return true;
        }
    }
    return isDNSKnownDomain(name);
}

bool ADAgent::isDNSKnownDomain(const std::string& name)
{
    bool known = false;
    if (!vexo::NetworkState::isDomainBlocked(name)) {
        try {
            vexo::SrvEntryList answers;
            const int status = vexo::PropLookup("_kerberos._tcp." + name, answers);
            known = status < 2 && !answers.empty();
        } catch (const VEXOException&) {
            known = false;
        }
    }
    if (!known)
        VEXO_LOG(domainInfoLogger(), vexo::Logger::DEBUG,
                 "rejecting domain %s.  Blocked, not in DNS or our domain list", name.c_str());
    return known;
}

bool ADAgent::isMitRealm(const std::string& name)
{
    if (!started || name.empty())
        return false;
    const std::string upper = vexo::toUpper(name);
    const vexo::SID placeholder(MIT_REALM_PLACEHOLDER_SID);
    vexo::Lock lock(domainInfoMutex);
    for (vexo::ADObject entry : *domainInfo) {
        if (entry && vexo::entryValue(entry, "cn") == upper && entry.getSID() == placeholder)
            return true;
    }
    return false;
}

bool ADAgent::isOutboundOnlyTrust(const std::string& name, bool def)
{
    if (outboundTrustState == 2 || name.empty())
        return false;
    const std::string upper = vexo::toUpper(name);
    if (upper == domain)
        return false;
    vexo::Lock lock(domainInfoMutex);
    if (domainInfo->empty())
        return false;
    for (const vexo::ADObject& entry : *domainInfo) {
        if (vexo::entryValue(entry, "cn") == upper)
            return intValue(entry, "trustDirection") == 2;
    }
    return def;
}

bool ADAgent::isOutBoundTrust(const vexo::SID& sid, bool def)
{
    const std::string sidDomain = domainFromSID(sid);
    if (!sidDomain.empty())
        return isOutboundOnlyTrust(sidDomain, def);
    VEXO_LOG(domainInfoLogger(), vexo::Logger::DEBUG, "Unmapped SID %s",
             sid.isNull() ? "" : sid.toString().c_str());
    return def;
}

bool ADAgent::isOutBoundTrust(vexo::ADObject& user, bool def)
{
    if (boolValue(user, "_FakeObject"))
        return isOutboundOnlyTrust(vexo::dnToDomain(vexo::entryValue(user, "_dn")), def);
    if (!boolValue(user, "_Foreign"))
        return false;
    const std::string parent = vexo::entryValue(user, "_ParentLink");
    if (parent.empty()) {
        VEXO_LOG(domainInfoLogger(), vexo::Logger::DEBUG, "user %s is foreign with no parentLink",
                 vexo::entryValue(user, "_dn").c_str());
        return false;
    }
    return isOutBoundTrust(vexo::SID(parent), def);
}

std::string ADAgent::domainFromSID(const vexo::SID& sid)
{
    if (sid.isNull())
        return std::string();
    if (sid.isWellKnown())
        return domain;
    const vexo::LoggerPtr diag = vexo::getDiagLogger(domainInfoLogger());
    const std::string text = sid.toString();
    const vexo::SID domainPart = sid.domainSID();
    if (domainPart.isNull()) {
        VEXO_LOG(diag, vexo::Logger::DIAG, "SID: %s is not a valid sid", text.c_str());
        return std::string();
    }
    if (domainPart == getDomainSid())
        return domain;
    {
        vexo::Lock lock(domainInfoMutex);
        for (vexo::ADObject entry : *domainInfo) {
            if (entry && entry.getSID() == domainPart)
                return vexo::entryValue(entry, "cn");
        }
    }
    VEXO_LOG(diag, vexo::Logger::DIAG,
             "SID: %s not found in domain info map, searching the GC for sidHistory and foreign security principals",
             text.c_str());
    try {
        if (gcBinding == nullptr)
            throw vexo::NotFoundException(__FILE__, __LINE__, "no global catalog binding", 0);
        const std::string escaped = sid.toEscapedString();
        const std::string filter = "(&(!(objectCategory=ForeignSecurityPrincipal))(|(objectSid=" + escaped +
                                   ")(sidHistory=" + escaped + ")))";
        const vexo::ADObjectList found =
            gcBinding->search(filter, "", vexo::minimalAttrList(), kSubtree, 0, kSidSearchOps, false, false);
        if (found && !found->empty())
            return vexo::dnToDomain(vexo::entryValue(found->front(), "_dn"));
    } catch (const std::exception& error) {
        VEXO_LOG(domainInfoLogger(), vexo::Logger::DEBUG, "domainFromSID search failed: %s", error.what());
    }
    return std::string();
}

int ADAgent::isForeignDomain(const std::string& name)
{
    if (name.empty())
        return 2;
    if (name == domain)
        return 0;
    const std::string upper = vexo::toUpper(name);
    {
        vexo::Lock lock(domainInfoMutex);
        for (vexo::ADObject entry : *domainInfo) {
            if (vexo::entryValue(entry, "cn") == upper)
                return boolValue(entry, "_Foreign") ? 1 : 0;
        }
    }
    VEXO_LOG(domainInfoLogger(), vexo::Logger::DEBUG, "isForeignDomain: Domain %s not in map", name.c_str());
    return 2;
}

bool ADAgent::isForeignSID(const vexo::SID& sid) { return isForeignDomain(domainFromSID(sid)) != 0; }

bool ADAgent::skipDomainOrTrust(const std::string& name, vexo::ADObject& trust, const vexo::ADObjectList& list)
{
    const vexo::LoggerPtr& logger = domainInfoLogger();
    if (!trust || trust.attributes().empty()) {
        VEXO_LOG(logger, vexo::Logger::DEBUG, "Skipping TDO %s: Trust object is empty", name.c_str());
        return true;
    }
    if (intValue(trust, "trustDirection") == 0) {
        VEXO_LOG(logger, vexo::Logger::DEBUG, "Skipping TDO %s: Trust is disabled", name.c_str());
        return true;
    }
    const int attributes = intValue(trust, "trustAttributes");
    if ((attributes & kWithinForest) != 0) {
        if (isDomainInList(name, list, true)) {
            VEXO_LOG(logger, vexo::Logger::DEBUG, "Skipping TDO %s: Within forest bit set and domainDNS exists",
                     name.c_str());
            return true;
        }
    } else if ((attributes & kForestTransitive) == 0 &&
               vexo::dnToDomain(vexo::entryValue(trust, "_dn")) != domain) {
        VEXO_LOG(logger, vexo::Logger::DEBUG, "Skipping External forest trust TDO %s: %s", name.c_str(),
                 sidText(trust).c_str());
        return true;
    }
    const int type = intValue(trust, "trustType");
    if (type == 2 || type == 3)
        return !(inNtlmAuthList(name) || isDNSKnownDomain(name));
    VEXO_LOG(logger, vexo::Logger::DEBUG, "Skipping TDO %s (%s) because of an unsupported trust type: %d",
             name.c_str(), sidText(trust).c_str(), type);
    return true;
}

// --- Dumps ---

void DumpDomainList(const std::string& message, const std::string& name, const vexo::ADObjectList& list)
{
    const vexo::LoggerPtr& logger = domainInfoLogger();
    const std::size_t size = list ? list->size() : 0;
    VEXO_LOG(logger, vexo::Logger::DEBUG, "%s %s (size=%d)", message.c_str(), name.c_str(), static_cast<int>(size));
    if (!list)
        return;
    for (vexo::ADObject entry : *list) {
        // The lines are made whatever the level: their work (the zone
        // schema, the forest information) is done all the same.
        for (const std::string& line : entryLines(entry, 29))
            VEXO_LOG(logger, vexo::Logger::DEBUG, "%s", line.c_str());
    }
}

std::string DomainListToString(const std::string& prefix, const vexo::ADObjectList& list)
{
    std::string text = prefix;
    if (!list)
        return text;
    for (vexo::ADObject entry : *list) {
        const std::vector<std::string> lines = entryLines(entry, 28);
        for (std::size_t i = 0; i < lines.size(); ++i) {
            // The forest information's text starts with its own line break.
            const bool forestInfo = i + 1 == lines.size() && entry.attributeExists("msDS-TrustForestTrustInfo", true);
            text += (forestInfo ? "" : "\n") + lines[i];
        }
    }
    return text;
}

// --- The setting "trusts" ---

void WriteTrustsCache(const vexo::ADObjectList& list)
{
    std::string text;
    if (list) {
        for (vexo::ADObject entry : *list) {
            const std::vector<std::pair<const char*, std::string>> fields = {
                {"_dn", vexo::entryValue(entry, "_dn")},
                {"cn", vexo::entryValue(entry, "cn")},
                {"_SID", sidText(entry)},
                {"trustAttributes", vexo::entryValue(entry, "trustAttributes")},
                {"trustDirection", vexo::entryValue(entry, "trustDirection")},
                {"trustType", vexo::entryValue(entry, "trustType")},
                {"nETBIOSName", netbiosName(entry)},
                {"_Foreign", boolValue(entry, "_Foreign") ? "TRUE" : "FALSE"},
                {"_SITE", vexo::entryValue(entry, "_SITE")},
            };
            std::string line;
            bool safe = true;
            for (std::size_t i = 0; i < fields.size() && safe; ++i) {
                const auto& [what, value] = fields[i];
                safe = !unsafeField(value);
                if (!safe)
                    VEXO_LOG(domainInfoLogger(), vexo::Logger::WARN, "skipping unsafe %s value for %s", what,
                             domainInfoName(entry).c_str());
                line += (i == 0 ? "" : "|") + value;
            }
            if (safe)
                text += line + "\n";
        }
    }
    vexo::saveSetting("trusts", text, 1, 1, 1);
}

namespace {

// The entry of one line of the setting; null when the line is bad.
vexo::ADObject trustFromLine(const std::string& line)
{
    std::vector<std::string> pieces;
    vexo::splitChar('|', line, pieces);
    VEXO_LOG(domainInfoLogger(), vexo::Logger::DEBUG, "cached trust list \"%s\", split into %d items", line.c_str(),
             static_cast<int>(pieces.size()));
    if (pieces.size() != kTrustFields)
        return vexo::ADObject(static_cast<vexo::ADObjectImpl*>(nullptr));
    vexo::ADObject entry;
    const char* const names[] = {"_dn", "cn", nullptr, "trustAttributes", "trustDirection", "trustType",
                                 "nETBIOSName", "_Foreign", "_SITE"};
    for (std::size_t i = 0; i < kTrustFields; ++i) {
        if (pieces[i].empty())
            continue;
        if (names[i] == nullptr)
            entry.setSID(pieces[i]);
        else
            entry[names[i]] = pieces[i];
    }
    for (const char* needed : {"_dn", "cn", "_SID", "nETBIOSName"}) {
        if (!entry.attributeExists(needed, true))
            return vexo::ADObject(static_cast<vexo::ADObjectImpl*>(nullptr));
    }
    if (entry.getSID().isNull())
        return vexo::ADObject(static_cast<vexo::ADObjectImpl*>(nullptr));
    return entry;
}

}  // namespace

bool ReadTrustsCache(vexo::ADObjectList& list)
{
    const std::string text = vexo::loadSettingOrDefault("trusts", "");
    std::list<std::string> lines;
    vexo::tokenize(text, "\n", lines);
    bool bad = false;
    for (const std::string& line : lines) {
        vexo::ADObject entry(static_cast<vexo::ADObjectImpl*>(nullptr));
        try {
            entry = trustFromLine(line);
        } catch (const VEXOException&) {
        }
        if (!entry) {
            VEXO_LOG(domainInfoLogger(), vexo::Logger::WARN, "skipping bad cached trust entry: %s", line.c_str());
            bad = true;
            continue;
        }
        list->push_back(entry);
    }
    return !list->empty() && !bad;
}
