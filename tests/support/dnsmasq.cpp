/*
 * Collects dnsmasq directives as text and runs a server process on them from a scratch directory.
 * The record methods only append to a list and return the object for chaining. The list reaches
 * the server when start() writes the configuration, so a change made while it runs needs
 * restart().
 */
#include "tests/support/dnsmasq.h"

#include <arpa/inet.h>

#include <fstream>
#include <stdexcept>

namespace vexo::test {

namespace {

// Record texts go into a configuration file: no line breaks or commas may
// sneak in from a test's name.
const std::string& checked(const std::string& text)
{
    // A line break would begin a directive of its own and a comma would add a field, so either is
    // refused before the text is joined to others.
    if (text.find_first_of("\n\r,") != std::string::npos)
        throw std::invalid_argument("dnsmasq record text with a line break or comma: " + text);
    return text;
}

}  // namespace

Dnsmasq::Dnsmasq(std::string address) : m_address(std::move(address)), m_dir("dnsmasq")
{
    // Only dotted IPv4 text passes, so the address can go into the listen-address line as it
    // stands.
    in_addr probe{};
    if (::inet_pton(AF_INET, m_address.c_str(), &probe) != 1)
        throw std::invalid_argument("not an IPv4 address: " + m_address);
}

Dnsmasq::~Dnsmasq()
{
    stop();
}

Dnsmasq& Dnsmasq::hostRecord(const std::string& name, const std::vector<std::string>& addresses)
{
    std::string text = "host-record=" + checked(name);
    for (const auto& a : addresses)
        text += "," + checked(a);
    m_records.push_back(text);
    return *this;
}

Dnsmasq& Dnsmasq::srvRecord(const std::string& name, const std::string& target, int port, int priority,
                            int weight)
{
    m_records.push_back("srv-host=" + checked(name) + "," + checked(target) + "," + std::to_string(port) + "," +
                        std::to_string(priority) + "," + std::to_string(weight));
    return *this;
}

Dnsmasq& Dnsmasq::ptrRecord(const std::string& name, const std::string& target)
{
    m_records.push_back("ptr-record=" + checked(name) + "," + checked(target));
    return *this;
}

Dnsmasq& Dnsmasq::cname(const std::string& alias, const std::string& target)
{
    m_records.push_back("cname=" + checked(alias) + "," + checked(target));
    return *this;
}

Dnsmasq& Dnsmasq::localZone(const std::string& zone)
{
    m_records.push_back("local=/" + checked(zone) + "/");
    return *this;
}

Dnsmasq& Dnsmasq::line(const std::string& text)
{
    // Commas are allowed here, unlike in checked(), because the caller supplies a whole directive
    // with its own separators.
    if (text.find_first_of("\n\r") != std::string::npos)
        throw std::invalid_argument("dnsmasq line with a line break");
    m_records.push_back(text);
    return *this;
}

Dnsmasq& Dnsmasq::clearRecords()
{
    m_records.clear();
    return *this;
}

void Dnsmasq::start()
{
    const std::string conf = m_dir.path() + "/dnsmasq.conf";
    {
        // Truncating drops the records of an earlier start, and the inner scope closes the file
        // before dnsmasq is launched to read it.
        std::ofstream out(conf, std::ios::trunc);
        out << "no-resolv\nno-hosts\nno-poll\nuser=root\npid-file=\n"
            << "listen-address=" << m_address << "\nbind-interfaces\nport=53\n"
            << "log-queries\nlog-facility=" << m_dir.path() << "/queries.log\n";
        for (const auto& r : m_records)
            out << r << "\n";
        if (!out)
            throw std::runtime_error("cannot write " + conf);
    }
    m_process.start({"dnsmasq", "--keep-in-foreground", "--conf-file=" + conf}, m_dir.path() + "/dnsmasq.out");
    // An open port is not enough: another server could hold it while this process has already
    // exited, so both are checked.
    if (!waitForTcpPort(m_address, 53, 10000) || !m_process.running()) {
        const std::string tail = m_process.logTail();
        m_process.stop();
        throw std::runtime_error("dnsmasq on " + m_address + " did not start: " + tail);
    }
}

void Dnsmasq::restart()
{
    stop();
    start();
}

void Dnsmasq::stop()
{
    m_process.stop();
}

std::string Dnsmasq::log() const
{
    // Before the log file exists the stream yields nothing and the result is an empty string.
    std::ifstream in(m_dir.path() + "/queries.log");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace vexo::test
