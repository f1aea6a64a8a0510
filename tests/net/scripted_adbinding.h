// An ADBinding whose connection to one controller is a script, and the
// network state seeded so that a domain's controller list comes from
// configuration and planted records without any traffic.
//
//   vexo::test::seedNetworkState("dns.dc.example.test: dc2.example.test\n");
//   vexo::test::plantController("dc2.example.test", "127.0.0.12");
//   vexo::test::ScriptedADBinding b("example.test", "dc1.example.test");
//   b.plan("dc1.example.test", {{Outcome::Kerberos, KRB5_KDC_UNREACH}});
//   b.connect("", "", false);   // dc1 fails, dc2 (unplanned: connects)
//
// Each attempt at a host takes the next outcome planned for it; a host
// without a plan (or whose plan is used up) connects. A connection opens a
// handle: a connectionless one on a dup of the socket given to serveOn, so
// that the test can play the server, else one that never sends (its
// address is only parsed).
#pragma once

#include "binding/adbinding.h"
#include "binding/ldapext/ldapext.h"
#include "discovery/netstate.h"
#include "net/dnscache.h"
#include "net/dnsutil_codec.h"
#include "net/netclock.h"
#include "runtime/error_util.h"
#include "runtime/properties.h"
#include "runtime/ulkexcept.h"

#include <ldap.h>
#include <sys/time.h>
#include <unistd.h>

#include <deque>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace vexo::test {

enum class Outcome { Connect, Kerberos, Ldap, Agent, ConfFile, Fips, Foreign };

struct Attempt {
    Outcome outcome = Outcome::Connect;
    int code = 0;
};

class ScriptedADBinding : public ADBinding {
public:
    // The caller's (absent) Kerberos context and a cache name: nothing of
    // Kerberos is made or touched.
    ScriptedADBinding(const std::string& domain, const std::string& server, bool gc = false)
        : ADBinding(domain, "FILE:/nonexistent/adbinding-test-cache", nullptr, gc, server, "")
    {
    }

    void plan(const std::string& host, std::vector<Attempt> outcomes)
    {
        auto& queue = m_plans[host];
        queue.insert(queue.end(), outcomes.begin(), outcomes.end());
    }
    // Handles of later connections speak on dups of fd (not owned).
    void serveOn(int fd) { m_fd = fd; }

    // "host:port" of every attempt, in order.
    std::vector<std::string> attempts;
    // When set, answers isWritable instead of the network state's record.
    std::optional<bool> writable;

    using ADBinding::connectToList;
    using ADBinding::connectToServiceInDomain;

    bool isWritable() override { return writable ? *writable : ADBinding::isWritable(); }

protected:
    void connectAndAuthenticate(const SrvEntry& entry, int port, int /*serviceType*/) override
    {
        attempts.push_back(entry.host + ":" + std::to_string(port));
        Attempt next;
        auto found = m_plans.find(entry.host);
        if (found != m_plans.end() && !found->second.empty()) {
            next = found->second.front();
            found->second.pop_front();
        }
        const std::string text = "scripted failure " + std::to_string(next.code) + " at " + entry.host;
        switch (next.outcome) {
        case Outcome::Connect:
            open(entry.host);
            return;
        case Outcome::Kerberos:
            throw KerberosException(next.code, text, __FILE__, __LINE__);
        case Outcome::Ldap:
            throw LDAPException(__FILE__, __LINE__, text, next.code);
        case Outcome::Agent:
            throw BaseException(__FILE__, __LINE__, text, next.code);
        case Outcome::ConfFile:
            throw ConfFileException(__FILE__, __LINE__, text, next.code);
        case Outcome::Fips:
            throw FipsNonCompliantException(__FILE__, __LINE__, text, next.code);
        case Outcome::Foreign:
            throw std::runtime_error(text);
        }
    }

private:
    void open(const std::string& host)
    {
        {
            Lock own(bindingLock());
            LDAPBinding::setServer(host);
        }
        LDAP* ld = nullptr;
        if (m_fd >= 0) {
            ld = lx::initCldapFd(::dup(m_fd), "ldap://" + host + ":389");
            const struct timeval network = {1, 0};
            ldap_set_option(ld, LDAP_OPT_NETWORK_TIMEOUT, &network);
            const int version = LDAP_VERSION3;
            ldap_set_option(ld, LDAP_OPT_PROTOCOL_VERSION, &version);
            setSearchTimeout(2, 0);
            setTimeout(2, 0);
        } else {
            ldap_initialize(&ld, ("ldap://" + host + ":389").c_str());
        }
        setHandle(ld);
    }

    std::map<std::string, std::deque<Attempt>> m_plans;
    int m_fd = -1;
};

// Loads configuration text with the settings files switched off and a DNS
// server that is nobody, so nothing outside the process is read or asked.
inline void seedNetworkState(const std::string& conf)
{
    std::istringstream in("kset.files.disabled: true\ndns.servers: 127.0.0.99\n" + conf);
    Props().load(in, true);
}

// A controller of domain that answered its ping just now (flags: the
// ping reply's, writable by default), with its name in the DNS cache.
inline DCInfoPtr plantController(const std::string& name, const std::string& address,
                                 uint32_t flags = 0x1FD, const std::string& domain = "example.test")
{
    auto host = std::make_shared<Hostent>();
    host->name = name;
    host->addresses = {address};
    storeHostRecord(name, host, false);

    auto dc = std::make_shared<DCInfo>();
    dc->name = name;
    dc->address = address;
    dc->up = true;
    dc->pinged = netNow();
    dc->flags = flags;
    dc->domain = domain;
    dc->forest = domain;
    dc->nbDomain = "EXAMPLE";
    Lock lock(NetworkState::stateLock);
    UpdateDCInfo(dc);
    return dc;
}

}  // namespace vexo::test
