// A KDC double on loopback: a UDP socket that answers every AS request with
// one scripted KRB-ERROR (hand-built DER), and counts the requests. The
// realm's krb5.conf names it as the only KDC.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <ctime>
#include <string>
#include <thread>

namespace vexo::test {

namespace der {

inline std::string tlv(unsigned char tag, const std::string& content)
{
    std::string out(1, static_cast<char>(tag));
    const size_t n = content.size();
    if (n < 0x80) {
        out += static_cast<char>(n);
    } else if (n < 0x100) {
        out += '\x81';
        out += static_cast<char>(n);
    } else {
        out += '\x82';
        out += static_cast<char>(n >> 8);
        out += static_cast<char>(n & 0xff);
    }
    return out + content;
}
inline std::string integer(int small) { return tlv(0x02, std::string(1, static_cast<char>(small))); }  // 0..127
inline std::string tagged(int n, const std::string& content)
{
    return tlv(static_cast<unsigned char>(0xa0 + n), content);
}
inline std::string sequence(const std::string& content) { return tlv(0x30, content); }
inline std::string text(const std::string& s) { return tlv(0x1b, s); }

}  // namespace der

// What the KDC double says to every request.
struct KdcAnswer {
    int errorCode = 25;  // KDC_ERR_PREAUTH_REQUIRED
    bool etypeInfo = true;  // ETYPE-INFO2 in the e-data (preauth required only)
    const char* salt = nullptr;  // the entry's salt; null: the entry names none
};

// The KRB-ERROR for an AS request of realm's krbtgt.
inline std::string kdcError(const std::string& realm, const KdcAnswer& answer)
{
    using namespace der;
    char stime[32];
    const time_t now = ::time(nullptr);
    tm utc{};
    ::gmtime_r(&now, &utc);
    ::strftime(stime, sizeof(stime), "%Y%m%d%H%M%SZ", &utc);
    std::string body = tagged(0, integer(5)) + tagged(1, integer(30)) + tagged(4, tlv(0x18, stime)) +
                       tagged(5, integer(0)) + tagged(6, integer(answer.errorCode)) + tagged(9, text(realm)) +
                       tagged(10, sequence(tagged(0, integer(2)) +
                                           tagged(1, sequence(text("krbtgt") + text(realm)))));
    if (answer.etypeInfo) {
        std::string entry = tagged(0, integer(18));  // aes256-cts-hmac-sha1-96
        if (answer.salt != nullptr)
            entry += tagged(1, text(answer.salt));
        const std::string etypeInfo2 = sequence(sequence(entry));
        const std::string padata = sequence(tagged(1, integer(19)) + tagged(2, tlv(0x04, etypeInfo2))) +
                                   sequence(tagged(1, integer(2)) + tagged(2, tlv(0x04, "")));
        body += tagged(12, tlv(0x04, sequence(padata)));
    }
    return tlv(0x7e, sequence(body));  // [APPLICATION 30]
}

class ScriptedKdc {
public:
    ScriptedKdc(const std::string& realm, const KdcAnswer& answer) : m_reply(kdcError(realm, answer))
    {
        m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(sa);
        if (m_fd >= 0 && ::bind(m_fd, reinterpret_cast<const sockaddr*>(&sa), sizeof(sa)) == 0 &&
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&sa), &length) == 0)
            m_port = ntohs(sa.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~ScriptedKdc()
    {
        m_stop = true;
        m_thread.join();
        if (m_fd >= 0)
            ::close(m_fd);
    }
    ScriptedKdc(const ScriptedKdc&) = delete;
    ScriptedKdc& operator=(const ScriptedKdc&) = delete;

    int port() const { return m_port; }
    int requests() const { return m_requests; }
    // A krb5.conf naming this double as realm's only KDC.
    std::string conf(const std::string& realm) const
    {
        return "[libdefaults]\n default_realm = " + realm +
               "\n dns_lookup_kdc = false\n kdc_timeout = 3000\n max_retries = 1\n"
               "[realms]\n " + realm + " = {\n  kdc = 127.0.0.1:" + std::to_string(m_port) + "\n }\n";
    }

private:
    void serve()
    {
        char buffer[4096];
        while (!m_stop) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            sockaddr_in from{};
            socklen_t length = sizeof(from);
            const ssize_t n = ::recvfrom(m_fd, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from), &length);
            if (n <= 0)
                continue;
            ++m_requests;
            (void)::sendto(m_fd, m_reply.data(), m_reply.size(), 0, reinterpret_cast<const sockaddr*>(&from), length);
        }
    }

    std::string m_reply;
    int m_fd = -1;
    int m_port = 0;
    std::atomic<int> m_requests{0};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

}  // namespace vexo::test
