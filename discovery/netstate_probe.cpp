// Probing controllers: one by name (SniffDC), a candidate list in passes of
// growing time-outs (SniffList), their orderings, and the site questions.
#include "discovery/network_agent.h"
#include "discovery/siteinfo.h"
#include "net/dnswrap_integrated.h"
#include "runtime/log.h"
#include "net/netclock.h"
#include "discovery/netstate.h"
#include "discovery/netstate_checks.h"
#include "discovery/find_each.h"
#include "runtime/properties.h"
#include "runtime/setting.h"
#include "runtime/string_util.h"
#include "runtime/time_util.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <limits>
#include <list>
#include <utility>
#include <vector>

namespace vexo {

namespace {


// A controller known only as a Kerberos KDC (an MIT realm, or a domain
// reached through an outbound-only trust).
void fillKdcOnly(DCInfo& record, const std::string& domain, const std::string& address, bool outbound)
{
    record.up = true;
    record.domain = domain;
    record.flags = DCInfo::FLAG_KDC;
    record.nbDomain = toUpper(domain);
    const std::size_t cut = domain.size() + 1;
    record.nbHost = toUpper(record.name.size() > cut ? record.name.substr(0, record.name.size() - cut) : record.name);
    record.site.clear();
    record.clientSite.clear();
    record.ntVersion = 5;
    record.pingTime = 10.0;
    record.address = address;
    if (!outbound) {
        record.forest = domain;
        return;
    }
    record.forest = Props().get("agentrix.siteinfo.forest", "");
    if (record.forest.empty()) {
        std::vector<std::string> labels;
        std::size_t from = 0;
        for (std::size_t dot; (dot = domain.find('.', from)) != std::string::npos; from = dot + 1)
            labels.push_back(domain.substr(from, dot - from));
        labels.push_back(domain.substr(from));
        record.forest = labels.size() < 3 ? domain : labels[labels.size() - 2] + "." + labels.back();
    }
}

void fillOutbound(const DCInfoPtr& record, const std::string& domain, const std::string& address)
{
    VEXO_LOG(networkStateLogger(), Logger::DEBUG, "Outbound Trust: %s", record->name.c_str());
    fillKdcOnly(*record, domain, address, true);
    NetworkState::ProbePorts(record, address);
}

bool downAndNotOutboundKdc(const DCInfo& record, int serviceType)
{
    return !record.up && (serviceType != SERVICE_KDC || !isOutBoundTrust(record.domain));
}

std::vector<double> sweepPattern(bool deep)
{
    const char* key = deep ? "dc.deep.sweep.pattern" : "dc.fast.sweep.pattern";
    const auto values = Props().getValueList(key, deep ? "1.0, 2.0, 5.0, 10.0" : "0.1, 0.5, 1.0, 2.0");
    std::vector<double> times;
    if (values)
        for (const auto& text : *values) {
            const double t = std::strtod(text.c_str(), nullptr);
            if (t == 0) {
                VEXO_LOG(networkStateLogger(), Logger::WARN, "Invalid sweep timer value %s", text.c_str());
                continue;
            }
            times.push_back(t);
        }
    return times;
}

// The forest's preferred and subnet sites as this controller reports them.
void recordSites(const DCInfo& record)
{
    std::string subnet = record.clientSite;
    std::string preferred = getSiteOverride(record.forest);
    if (preferred.empty())
        preferred = record.clientSite;
    {
        Lock guard(NetworkState::stateLock);
        if (preferred.empty() || subnet.empty()) {
            const auto it = NetworkState::siteMap.find(record.forest);
            if (it != NetworkState::siteMap.end()) {
                preferred = it->second.preferredSite;
                subnet = it->second.subnetSite;
            }
        }
        if (!preferred.empty() && !subnet.empty())
            NetworkState::siteMap[record.forest] = SiteEntry{preferred, subnet};
    }
    if (preferred.empty() || subnet.empty() || record.domain != joinedDomain() || ::geteuid() != 0)
        return;
    if (preferred != siteSetting())
        saveSetting("site", preferred, 1, 1, 0);
    if (subnet != subnetSiteSetting())
        saveSetting("subnetsite", subnet, 1, 1, 0);
}

std::string hostWithPort(const SrvEntry& entry)
{
    return entry.port != 0 ? entry.host + ":" + std::to_string(entry.port) : entry.host;
}

}  // namespace

DCInfoPtr NetworkState::SniffDC(const std::string& name, const std::string& domain, double timeout)
{
    VEXO_LOG(networkStateLogger(), Logger::TRACE, "Sniff DC %s, Domain %s to=%f secs", name.c_str(), domain.c_str(), timeout);
    auto record = std::make_shared<DCInfo>();
    record->pinged = netNow();
    record->name = name;
    const HostentPtr host = IntegratedLookup(name, false, true);
    if (!host || host->addresses.empty()) {
        VEXO_LOG(networkStateLogger(), Logger::DEBUG, "DC %s can not be resolved", name.c_str());
        return record;
    }
    const std::string d = toLower(domain);
    NetLogonResponse response;
    for (const std::string& address : host->addresses) {
        try {
            if (isMitRealm(d)) {
                VEXO_LOG(networkStateLogger(), Logger::DEBUG, "MIT KDC: %s", name.c_str());
                fillKdcOnly(*record, d, address, false);
                break;
            }
            const double t0 = currentTimeSecs();
            const bool answered = querySiteInfo("", address, response, static_cast<float>(timeout));
            const double t1 = currentTimeSecs();
            VEXO_LOG(networkStateLogger(), Logger::DEBUG, "DC %s(%s) answered in %f secs: %s", name.c_str(), address.c_str(),
                     t1 - t0, answered ? "Success" : "Fail");
            if (answered) {
                record->up = true;
                record->domain = toLower(response.domain);
                record->forest = toLower(response.forest);
                record->nbDomain = toLower(response.nbDomain);
                record->nbHost = toLower(response.nbHostName);
                record->flags = response.flags;
                record->site = response.siteName1;
                record->clientSite = response.siteName2;
                record->ntVersion = response.version;
                record->pingTime = t1 - t0;
                record->address = address;
                ProbePorts(record, address);
                break;
            }
            if (isOutBoundTrust(d)) {
                fillOutbound(record, d, address);
                break;
            }
        } catch (const std::exception&) {
            VEXO_LOG(networkStateLogger(), Logger::DEBUG, "DC %s(%s) did not reply", name.c_str(), address.c_str());
            if (isOutBoundTrust(d)) {
                fillOutbound(record, d, address);
                break;
            }
        }
    }
    if (record->up) {
        Lock guard(stateLock);
        UpdateDCInfo(record);
    }
    return record;
}

void NetworkState::SniffList(SrvEntryList& list, int flags, int serviceType, const std::string& domain)
{
    const bool deep = (flags & 0x20) != 0;
    const std::vector<double> pattern = sweepPattern(deep);
    const bool speedSortOn = Props().getBool("dc.speed.sort", false);

    SrvEntryList candidates = list;
    const long limit = Props().getInt("agentrix.server.try.max", 0);
    const long count = static_cast<long>(list.size());
    if (limit != 0 && limit < count) {
        VEXO_LOG(networkStateLogger(), Logger::DEBUG, "NST: SniffList: max server limit exceeded. %s = %d, real = %d",
                 "agentrix.server.try.max", static_cast<int>(limit), static_cast<int>(count));
        candidates.clear();
        if (limit > 0) {
            auto end = list.begin();
            std::advance(end, limit);
            candidates.assign(list.begin(), end);
        }
    }
    list.clear();

    const bool all = speedSortOn ? (flags & (0x40 | 0x01)) != 0 : (flags & 0x01) != 0;
    const bool speedOrder = speedSortOn && (flags & 0x40) != 0;
    const bool writable = (flags & 0x02) != 0;

    auto hosts = [](const SrvEntryList& entries) {
        std::list<std::string> names;
        for (const auto& e : entries)
            names.push_back(e.host);
        return joinList(names);
    };
    VEXO_LOG(networkStateLogger(), Logger::TRACE, "NST: SniffList: domain=%s", domain.c_str());
    VEXO_LOG(networkStateLogger(), Logger::TRACE, "NST: SniffList: prefailsort=%s", hosts(candidates).c_str());
    sortByFailure(candidates);
    VEXO_LOG(networkStateLogger(), Logger::DEBUG, "NST: SniffList: postfailsort=%s", hosts(candidates).c_str());

    std::vector<DCInfoPtr> dead;
    bool stop = false;
    for (const double timeout : pattern) {
        dead.clear();
        for (auto it = candidates.begin(); it != candidates.end();) {
            const NetworkAgent* agent = networkAgent();
            if ((agent != nullptr && agent->isShuttingDown()) || (!deep && !all && !list.empty())) {
                stop = true;
                break;
            }
            if ((flags & 0x08) == 0) {
                if (const DCInfoPtr known = internalGetDCInfo(it->host, false)) {
                    if (downAndNotOutboundKdc(*known, serviceType)) {
                        VEXO_LOG(networkStateLogger(), Logger::DEBUG, "DC %s is known to be dead", known->name.c_str());
                        it = candidates.erase(it);
                        continue;
                    }
                    if (CheckGoodService(serviceType, known, writable)) {
                        VEXO_LOG(networkStateLogger(), Logger::TRACE, "DC %s is known to be good", known->name.c_str());
                        list.push_back(*it);
                    }
                    ++it;
                    continue;
                }
            }
            const DCInfoPtr record = SniffDC(it->host, domain, timeout);
            if (downAndNotOutboundKdc(*record, serviceType)) {
                dead.push_back(record);
            } else {
                recordSites(*record);
                if (CheckGoodService(serviceType, record, writable))
                    list.push_back(*it);
            }
            ++it;
        }
        if (stop || !list.empty())
            break;
    }
    for (const auto& record : dead) {
        Lock guard(stateLock);
        UpdateDCInfo(record);
    }
    if (speedOrder) {
        sortBySpeed(list);
        for (const auto& e : list)
            VEXO_LOG(networkStateLogger(), Logger::TRACE, "SpeedSort %s", e.host.c_str());
    }
}

bool NetworkState::FailSort(const SrvEntry& a, const SrvEntry& b)
{
    Lock guard(stateLock);
    const long penaltyTime = Props().getTime("dc.penalty.time", 's', 3600);
    const time_t now = netNow();
    auto penalty = [&](const SrvEntry& e) -> time_t {
        ReaderLock stats(statsLock);
        const auto it = dcStats.find(e.host);
        if (it == dcStats.end())
            return 0;
        const time_t last = it->second->lastFailure;
        return now - last <= penaltyTime ? last : 0;
    };
    const time_t pa = penalty(a);
    const time_t pb = penalty(b);
    const bool result = pa < pb;
    VEXO_LOG(networkStateLogger(), Logger::TRACE, "NST:FailSort h1=%s(%d) h2=%s(%d) sort=%d", hostWithPort(a).c_str(),
             static_cast<int>(pa), hostWithPort(b).c_str(), static_cast<int>(pb), result ? 1 : 0);
    return result;
}

namespace {

// A list entry with the value it is ordered by, read once before the sort.
template <typename Key>
using Keyed = std::pair<Key, SrvEntryList::iterator>;

// Links the entries of list anew in the order of `keyed` (each entry once);
// no entry is copied or moved.
template <typename Sequence>
void relink(SrvEntryList& list, const Sequence& keyed)
{
    SrvEntryList sorted;
    for (const auto& k : keyed)
        sorted.splice(sorted.end(), list, k.second);
    list.swap(sorted);
}

// A stable sort of list by its keys. With `logged` (the comparisons
// go to logCompare) they are those of a list sort with the per-pair
// comparator, in the same order; otherwise the keys are sorted in one
// contiguous array, which stays cheap for thousands of controllers.
template <typename Key, typename Before, typename LogCompare>
void sortByKeys(SrvEntryList& list, std::vector<Keyed<Key>>& keyed, Before before, bool logged, LogCompare logCompare)
{
    auto keyBefore = [&](const Keyed<Key>& a, const Keyed<Key>& b) { return before(a.first, b.first); };
    if (logged) {
        std::list<Keyed<Key>> chain(keyed.begin(), keyed.end());
        chain.sort([&](const Keyed<Key>& a, const Keyed<Key>& b) {
            const bool result = keyBefore(a, b);
            logCompare(a, b, result);
            return result;
        });
        relink(list, chain);
        return;
    }
    std::stable_sort(keyed.begin(), keyed.end(), keyBefore);
    relink(list, keyed);
}

// The key a candidate has in dcMap and dcStats.
const std::string& candidateHost(const SrvEntry& e)
{
    return e.host;
}

// A controller's place in the speed order as one unsigned number: ping
// times in their numeric order (the sign-magnitude bits of the double made
// monotonic, both zeros alike), a host without a record after every
// recorded one, as SpeedSort has it.
uint64_t speedKey(const DCInfo* record)
{
    if (!record)
        return std::numeric_limits<uint64_t>::max();
    const double ping = record->pingTime == 0.0 ? 0.0 : record->pingTime;
    const auto bits = std::bit_cast<uint64_t>(ping);
    constexpr uint64_t sign = uint64_t{1} << 63;
    return (bits & sign) ? ~bits : bits | sign;
}

}  // namespace

// The order of FailSort on penalties read under one hold of the locks: a
// sweep over thousands of controllers would otherwise read the setting and
// take both locks for every comparison.
void NetworkState::sortByFailure(SrvEntryList& list)
{
    std::vector<Keyed<time_t>> keyed;
    keyed.reserve(list.size());
    {
        Lock guard(stateLock);
        const long penaltyTime = Props().getTime("dc.penalty.time", 's', 3600);
        const time_t now = netNow();
        ReaderLock stats(statsLock);
        findEach(
            dcStats, list.begin(), list.end(), candidateHost,
            [](const DCStatPtr& stat) {
                if (stat)
                    __builtin_prefetch(&stat->lastFailure);
            },
            [&](SrvEntryList::iterator it, const std::pair<const std::string, DCStatPtr>* found) {
                time_t penalty = 0;
                if (found) {
                    const time_t last = found->second->lastFailure;
                    penalty = now - last <= penaltyTime ? last : 0;
                }
                keyed.emplace_back(penalty, it);
            });
    }
    const LoggerPtr logger = networkStateLogger();
    const bool trace = logger && logger->isLevelEnabled(Logger::TRACE);
    sortByKeys(
        list, keyed, [](time_t a, time_t b) { return a < b; }, trace,
        [&](const Keyed<time_t>& a, const Keyed<time_t>& b, bool result) {
            VEXO_LOG(logger, Logger::TRACE, "NST:FailSort h1=%s(%d) h2=%s(%d) sort=%d",
                     hostWithPort(*a.second).c_str(), static_cast<int>(a.first), hostWithPort(*b.second).c_str(),
                     static_cast<int>(b.first), result ? 1 : 0);
        });
}

// The order of SpeedSort on the ping times read under one hold of stateLock.
void NetworkState::sortBySpeed(SrvEntryList& list)
{
    std::vector<Keyed<uint64_t>> keyed;
    keyed.reserve(list.size());
    {
        Lock guard(stateLock);
        findEach(
            dcMap, list.begin(), list.end(), candidateHost,
            [](const DCInfoPtr& record) {
                if (record)
                    __builtin_prefetch(&record->pingTime);
            },
            [&](SrvEntryList::iterator it, const std::pair<const std::string, DCInfoPtr>* found) {
                keyed.emplace_back(speedKey(found ? found->second.get() : nullptr), it);
            });
    }
    sortByKeys(
        list, keyed, [](uint64_t a, uint64_t b) { return a < b; }, false,
        [](const Keyed<uint64_t>&, const Keyed<uint64_t>&, bool) {});
}

bool NetworkState::SpeedSort(const SrvEntry& a, const SrvEntry& b)
{
    Lock guard(stateLock);
    const auto ra = dcMap.find(a.host);
    const auto rb = dcMap.find(b.host);
    // A host without a record counts as slower than every recorded one.
    if (rb == dcMap.end())
        return ra != dcMap.end();
    if (ra == dcMap.end())
        return false;
    return rb->second->pingTime > ra->second->pingTime;
}

std::string NetworkState::getSite(const std::string& domain, bool useSaved)
{
    std::string site;
    {
        Lock guard(stateLock);
        const auto d = domainMap.find(domain);
        const std::string forest = d != domainMap.end() ? d->second->forest : domain;
        site = getSiteOverride(forest);
        if (site.empty()) {
            const auto s = siteMap.find(forest);
            if (s != siteMap.end())
                site = s->second.preferredSite;
        }
    }
    if (site.empty() && useSaved)
        site = siteSetting();
    return site;
}

std::string NetworkState::getSiteForDomain(const std::string& domain)
{
    const std::string d = toLower(domain);
    std::string site;
    {
        Lock guard(stateLock);
        const auto entry = domainMap.find(d);
        const std::string forest = entry != domainMap.end() ? entry->second->forest : d;
        const auto s = siteMap.find(forest);
        if (s != siteMap.end())
            site = s->second.subnetSite;
    }
    return site.empty() ? subnetSiteSetting() : site;
}

void NetworkState::clearForcedKdc(const std::string& domain) { threadContext().forcedKdcs.erase(domain); }

std::string HostPortNamesToIPAddrs(const std::string& text)
{
    VEXO_LOG(networkStateLogger(), Logger::TRACE, "NST:HostPortNamesToIPAddrs: %s", text.c_str());
    std::list<std::string> items;
    tokenize(text, " ", items);
    std::string result;
    for (const auto& item : items) {
        std::list<std::string> pieces;
        tokenize(item, ":", pieces);
        if (pieces.empty())
            continue;
        const std::string host = pieces.front();
        if (::inet_addr(host.c_str()) != INADDR_NONE)
            return text;
        const DCInfoPtr record = NetworkState::internalGetDCInfo(host, false);
        if (!record)
            continue;
        if (!result.empty())
            result += " ";
        result += record->address;
        if (pieces.size() > 1)
            result += ":" + *std::next(pieces.begin());
    }
    return result;
}

}  // namespace vexo
