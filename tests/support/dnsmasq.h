// A dnsmasq serving only the records a test gives it: no upstream
// (--no-resolv), no /etc/hosts (--no-hosts), UDP and TCP port 53 on one
// random 127.0.0.0/8 address. Run it inside a Sandbox with privateNetwork().
//
//   vexo::test::Dnsmasq dns;                       // random address
//   const std::string host = vexo::test::randomLabel() + ".example.test";
//   const std::string ip = vexo::test::randomLoopbackAddress();
//   dns.hostRecord(host, {ip}).srvRecord("_ldap._tcp.example.test", host, 389);
//   dns.start();                                   // returns once it answers
//   ... query dns.address() ...
//   dns.clearRecords().hostRecord(host, {other}).restart();
#pragma once

#include "tests/support/netenv.h"

#include <string>
#include <vector>

namespace vexo::test {

class Dnsmasq {
public:
    // Listens on `address` (a random loopback address by default).
    explicit Dnsmasq(std::string address = randomLoopbackAddress());
    ~Dnsmasq();
    Dnsmasq(const Dnsmasq&) = delete;
    Dnsmasq& operator=(const Dnsmasq&) = delete;

    // A and PTR records ("host-record").
    Dnsmasq& hostRecord(const std::string& name, const std::vector<std::string>& addresses);
    // "srv-host": name, target, port, priority, weight.
    Dnsmasq& srvRecord(const std::string& name, const std::string& target, int port, int priority = 0,
                       int weight = 0);
    // "ptr-record": e.g. "3.2.1.127.in-addr.arpa" -> target.
    Dnsmasq& ptrRecord(const std::string& name, const std::string& target);
    // "cname": alias -> target (the target must be a record of this server).
    Dnsmasq& cname(const std::string& alias, const std::string& target);
    // "local=/zone/": names of the zone without a record get NXDOMAIN
    // (otherwise dnsmasq refuses, having no upstream).
    Dnsmasq& localZone(const std::string& zone);
    // One more configuration line as it is.
    Dnsmasq& line(const std::string& text);
    Dnsmasq& clearRecords();

    // Writes the configuration and starts; throws std::runtime_error with
    // the log when it does not answer within 10 s.
    void start();
    // stop() then start() with the records as they are now.
    void restart();
    void stop();

    const std::string& address() const { return m_address; }
    // dnsmasq's log (queries are logged).
    std::string log() const;

private:
    std::string m_address;
    ScratchDir m_dir;
    std::vector<std::string> m_records;
    ServerProcess m_process;
};

}  // namespace vexo::test
