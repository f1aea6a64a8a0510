// Where the server list comes from, how a change of its source is noticed,
// and the favourite at its front.
#include "net/dnswrap_config.h"
#include "net/dnswrap_entries.h"
#include "net/dnswrap_state.h"

#include "runtime/log.h"
#include "runtime/mutex.h"
#include "net/netclock.h"
#include "runtime/properties.h"
#include "runtime/setting.h"
#include "net/dns_logger.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace vexo {

namespace {

constexpr const char* SERVERS_KEY = "dns.servers";
constexpr const char* FAVORITE_SETTING = "dns.server";

// "dns.servers" is set: a change of source, or of its text byte for byte.
bool configChanged(DnsState& state, const std::string& text)
{
    bool changed = false;
    if (state.serverSource == DNS_SOURCE_RESOLV) {
        VEXO_LOG(detail::dnsLogger(), Logger::DEBUG, "Changed to use tolvenor.conf");
        changed = true;
    } else if (state.serverSource == DNS_SOURCE_CONFIG && text != state.lastServersText) {
        VEXO_LOG(detail::dnsLogger(), Logger::DEBUG, "DNS server list has changed (old=%s) (new=%s)",
                 state.lastServersText.c_str(), text.c_str());
        changed = true;
    }
    state.serverSource = DNS_SOURCE_CONFIG;
    state.lastServersText = text;
    return changed;
}

// resolv.conf is the source: looked at no more often than the check
// interval, a change of its whole-second mtime counts.
bool resolvChanged(DnsState& state)
{
    long interval = Props().getTime("dns.change.check.interval", 's', 5);
    time_t now = netNow();
    if (state.serverSource == DNS_SOURCE_RESOLV && now - state.lastChangeCheck < interval)
        return false;

    struct stat st {};
    bool statOk = ::stat(RESOLV_CONF_PATH, &st) == 0;
    bool mtimeDiffers = statOk && st.st_mtim.tv_sec != state.resolvMtime;
    bool changed = false;
    if (state.serverSource == DNS_SOURCE_CONFIG) {
        VEXO_LOG(detail::dnsLogger(), Logger::DEBUG, "Changed to use /etc/resolv.conf");
        changed = true;
    } else if (state.serverSource == DNS_SOURCE_RESOLV && mtimeDiffers) {
        VEXO_LOG(detail::dnsLogger(), Logger::DEBUG, "/etc/resolv.conf has changed");
        changed = true;
    }
    // Also recorded when no change is reported, so the first look after
    // start-up sets the reference time.
    if (mtimeDiffers)
        state.resolvMtime = st.st_mtim.tv_sec;
    state.lastChangeCheck = now;
    state.serverSource = DNS_SOURCE_RESOLV;
    return changed;
}

}  // namespace

bool newDnsServers()
{
    DnsState& state = dnsState();
    std::string text = Props().getValue(SERVERS_KEY);
    return text.empty() ? resolvChanged(state) : configChanged(state, text);
}

bool refreshDnsServers()
{
    Lock guard(dnsStateLock());
    bool changed = newDnsServers();
    if (changed)
        flushDnsServers();
    return changed;
}

void fillDnsServers()
{
    const DnsServerEntries entries = configuredDnsServers();
    for (const IgnoredDnsServerEntry& entry : entries.ignored)
        VEXO_LOG(detail::dnsLogger(), Logger::WARN, "%s", ignoredDnsServerText(entry).c_str());
    if (entries.leftOut > 0)
        VEXO_LOG(detail::dnsLogger(), Logger::WARN, "%s", leftOutDnsServersText(entries).c_str());
    Lock guard(dnsStateLock());
    DnsState& state = dnsState();
    for (const std::string& text : entries.servers)
        state.serverList.push_back(std::make_shared<DnsSvrInfo>(text));
    setFavoriteDnsServer(loadSettingOrDefault(FAVORITE_SETTING, ""));
}

void setFavoriteDnsServer(const std::string& server)
{
    Lock guard(dnsStateLock());
    DnsState& state = dnsState();
    if (server == state.favoriteServer)
        return;

    auto found = std::find_if(state.serverList.begin(), state.serverList.end(),
                              [&](const DnsSvrInfoPtr& info) { return info && info->address == server; });
    if (found != state.serverList.end()) {
        // The same shared object moves, so every snapshot keeps its statistics.
        state.serverList.splice(state.serverList.begin(), state.serverList, found);
        VEXO_LOG(detail::dnsLogger(), Logger::DEBUG, "Favorite DNS server is %s", server.c_str());
        state.favoriteServer = server;
    } else {
        VEXO_LOG(detail::dnsLogger(), Logger::DEBUG, "Discarding favorite DNS server (not in list) %s", server.c_str());
        state.favoriteServer.clear();
    }

    // Only root remembers the favourite across runs.
    if (::geteuid() == 0 && loadSettingOrDefault(FAVORITE_SETTING, "") != state.favoriteServer)
        saveSetting(FAVORITE_SETTING, state.favoriteServer, 1, 1, 1);
}

}  // namespace vexo
