// Shared pieces of the server-list tests: a sandbox with a private network
// and its own host name, the DNS queries a capture saw, the favourite saved
// on disk, and one server's statistics by address.
#pragma once

#include "tests/support/sandbox.h"
#include "tests/support/tshark.h"
#include "net/dnswrap_state.h"
#include "runtime/mutex.h"
#include "net/netclock.h"

#include <chrono>
#include <ctime>
#include <fstream>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

namespace vexo::test::dnslist {

constexpr const char* CONFIG_PATH = "/etc/tolvenor/tolvenor.conf";
constexpr const char* OWN_HOST = "probe1";

// Private network, host name "probe1", the configuration text given.
inline Sandbox netSandbox(const std::string& config)
{
    Sandbox sb;
    sb.privateNetwork().hostname(OWN_HOST).seed(CONFIG_PATH, config);
    return sb;
}

// A capture on lo unless told otherwise.
using Capture = TsharkCapture;

struct Query {
    std::string server;  // destination address
    bool tcp = false;
    std::string name;
    std::string type;  // numeric QTYPE text
};

// The DNS queries (not replies) of the capture, in order.
inline std::vector<Query> queriesSeen(TsharkCapture& capture)
{
    std::vector<Query> queries;
    for (const auto& row :
         capture.fields({"ip.dst", "tcp.dstport", "dns.qry.name", "dns.qry.type"}, "dns.flags.response == 0")) {
        Query q;
        q.server = row.at(0);
        q.tcp = !row.at(1).empty();
        q.name = row.at(2);
        q.type = row.at(3);
        queries.push_back(q);
    }
    return queries;
}

// Only the queries for one name.
inline std::vector<Query> queriesFor(TsharkCapture& capture, const std::string& name)
{
    std::vector<Query> out;
    for (const Query& q : queriesSeen(capture)) {
        if (q.name == name)
            out.push_back(q);
    }
    return out;
}

// Every packet the capture saw (its filter decides which).
inline std::size_t packetsSeen(TsharkCapture& capture)
{
    return capture.fields({"frame.number"}).size();
}

inline std::string savedFavorite()
{
    std::ifstream in("/var/tolvenor/kset.dns.server");
    std::string text;
    std::getline(in, text);
    return text;
}

// The shared statistics of a listed server (null when not listed).
inline DnsSvrInfoPtr serverInfo(const std::string& address)
{
    Lock guard(dnsStateLock());
    for (const DnsSvrInfoPtr& info : dnsState().serverList) {
        if (info && info->address == address)
            return info;
    }
    return nullptr;
}

inline std::vector<std::string> listOrder()
{
    Lock guard(dnsStateLock());
    std::vector<std::string> order;
    for (const DnsSvrInfoPtr& info : dnsState().serverList)
        order.push_back(info->address);
    return order;
}

// Puts the network clock at start + seconds.
inline void clockAt(time_t start, time_t seconds)
{
    setNetClockOffset(start + seconds - ::time(nullptr));
}

}  // namespace vexo::test::dnslist
