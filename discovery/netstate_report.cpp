// The process-wide maps of the network state, the per-thread context and
// the text report of the whole state.
#include "net/netclock.h"
#include "discovery/netstate.h"
#include "runtime/string_util.h"

#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace vexo {

std::unordered_map<std::string, DCInfoPtr> NetworkState::dcMap;
std::unordered_map<std::string, DCStatPtr> NetworkState::dcStats;
std::map<std::string, DomainInfoPtr> NetworkState::domainMap;
std::map<std::string, SiteEntry> NetworkState::siteMap;
Mutex NetworkState::stateLock;
ReaderWriterLock NetworkState::statsLock;

namespace {

pthread_key_t g_contextKey;
pthread_once_t g_contextOnce = PTHREAD_ONCE_INIT;

void freeContext(void* context) { delete static_cast<ThreadContext*>(context); }

void makeContextKey() { pthread_key_create(&g_contextKey, freeContext); }

// The entries of a hashed map in the byte order of their keys.
template <typename Map>
std::vector<const typename Map::value_type*> inKeyOrder(const Map& map)
{
    std::vector<const typename Map::value_type*> entries;
    entries.reserve(map.size());
    for (const auto& entry : map)
        entries.push_back(&entry);
    std::sort(entries.begin(), entries.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
    return entries;
}

void labelLine(std::string& out, const char* label, const std::string& value)
{
    out += "\t";
    out += label;
    out += ":\t";
    out += value;
    out += "\n";
}

std::string printed(const char* format, long long value)
{
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

std::string flagLetters(uint32_t flags)
{
    static const struct {
        uint32_t bit;
        char letter;
    } kLetters[] = {{DCInfo::FLAG_WRITABLE, 'W'}, {DCInfo::FLAG_CLOSEST, 'C'}, {DCInfo::FLAG_TIMESERV, 'T'},
                    {DCInfo::FLAG_KDC, 'K'},      {DCInfo::FLAG_LDAP, 'L'},    {DCInfo::FLAG_GC, 'G'}};
    std::string letters;
    for (const auto& l : kLetters)
        letters += (flags & l.bit) != 0 ? l.letter : static_cast<char>(l.letter - 'A' + 'a');
    return letters;
}

std::string timeText(time_t when) { return when == 0 ? std::string() : ctimeString(&when); }

}  // namespace

ThreadContext& NetworkState::threadContext()
{
    if (!threadsAvailable()) {
        static ThreadContext processContext;
        return processContext;
    }
    pthread_once(&g_contextOnce, makeContextKey);
    auto* context = static_cast<ThreadContext*>(pthread_getspecific(g_contextKey));
    if (context == nullptr) {
        auto made = std::make_unique<ThreadContext>();
        pthread_setspecific(g_contextKey, made.get());
        context = made.release();
    }
    return *context;
}

std::string NetworkState::dumpState()
{
    Lock guard(stateLock);
    const time_t now = netNow();
    std::string out = "===============Network State===================\nSite Map\n";
    for (const auto& [forest, entry] : siteMap)
        out += " " + forest + "=>PreferredSite:" + entry.preferredSite + ", SubnetSite:" + entry.subnetSite + "\n";
    out += "Domain Map\n";
    for (const auto& [name, domain] : domainMap) {
        out += " " + name + "\n";
        labelLine(out, "dc", domain->kdc ? domain->kdc->name : "?");
        labelLine(out, "gc", domain->gc ? domain->gc->name : "?");
        labelLine(out, "forest", domain->forest);
        labelLine(out, "state", domain->dead ? "dead" : "alive");
        out += printed("\tswept:\t%lld mins ago\n\n", static_cast<long long>((now - domain->swept) / 60));
    }
    out += "Domain Controllers\n";
    for (const auto* entry : inKeyOrder(dcMap)) {
        const auto& [name, dc] = *entry;
        out += " " + name + " (" + dc->address + ")";
        out += printed("\n\tpinged:\t%lld mins ago\n", static_cast<long long>((now - dc->pinged) / 60));
        out += "\tstate:\t";
        if (!dc->up) {
            out += "down\n";
            continue;
        }
        out += "up\n";
        char ping[64];
        std::snprintf(ping, sizeof ping, "\tping:\t%f secs\n", dc->pingTime);
        out += ping;
        labelLine(out, "forest", dc->forest);
        labelLine(out, "nbhost", dc->nbHost);
        labelLine(out, "site", dc->site);
        labelLine(out, "flags", flagLetters(dc->flags));
        const std::string blocked = blockedServicesText(*dc);
        labelLine(out, "Blocked Services", blocked.empty() ? " None" : blocked);
        out += "\n";
    }
    out += "\n===============DC Statistics===================\n";
    ReaderLock statsGuard(statsLock);
    for (const auto* entry : inKeyOrder(dcStats)) {
        const auto& [name, stat] = *entry;
        out += " " + name + "\n";
        labelLine(out, "Last Success", timeText(stat->lastSuccess));
        labelLine(out, "Last Failure", timeText(stat->lastFailure));
        labelLine(out, "Successes", std::to_string(static_cast<uint32_t>(stat->successes.load())));
        labelLine(out, "Failures", std::to_string(static_cast<uint32_t>(stat->failures.load())));
    }
    return out;
}

}  // namespace vexo
