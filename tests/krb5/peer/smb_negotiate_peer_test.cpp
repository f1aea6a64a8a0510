// The lab DC's SMB2 NEGOTIATE security blob (a NegTokenInit2 from Samba),
// fetched with one raw request over TCP 445 and decoded by
// spnegoUnwrapSMBNegotiateResponse; openssl asn1parse reads the same blob.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <list>
#include <sstream>
#include <string>
#include <vector>

#include "krb5/spnego.h"
#include "tests/support/lab.h"
#include "wire/oid.h"

namespace {

using Bytes = std::vector<uint8_t>;
using vexo::test::Lab;

constexpr std::chrono::seconds kDeadline{10};

struct Fd {
    int fd = -1;
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// Waits for events on fd until the deadline; false on timeout.
bool waitFor(int fd, short events, std::chrono::steady_clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0)
        return false;
    pollfd p{fd, events, 0};
    return ::poll(&p, 1, static_cast<int>(left.count())) == 1;
}

void putLe16(Bytes& b, uint16_t v)
{
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// NEGOTIATE for SMB 2.0.2 and 2.1 (no negotiate contexts needed), framed
// for direct TCP.
Bytes negotiateRequest()
{
    Bytes smb = {0xfe, 'S', 'M', 'B'};
    putLe16(smb, 64);         // StructureSize
    smb.resize(12, 0);        // CreditCharge, Status
    putLe16(smb, 0);          // Command: NEGOTIATE
    putLe16(smb, 1);          // CreditRequest
    smb.resize(64, 0);        // flags, ids, signature
    putLe16(smb, 36);         // StructureSize
    putLe16(smb, 2);          // DialectCount
    putLe16(smb, 1);          // SecurityMode: signing enabled
    smb.resize(smb.size() + 2 + 4, 0);
    for (int i = 0; i < 16; ++i)  // ClientGuid
        smb.push_back(static_cast<uint8_t>(0x10 + i));
    smb.resize(smb.size() + 8, 0);
    putLe16(smb, 0x0202);
    putLe16(smb, 0x0210);
    Bytes framed = {0, 0, static_cast<uint8_t>(smb.size() >> 8), static_cast<uint8_t>(smb.size())};
    framed.insert(framed.end(), smb.begin(), smb.end());
    return framed;
}

// The SMB2 message of the DC's answer (without the 4-byte framing).
Bytes negotiate(const std::string& ip)
{
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    Fd s;
    s.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    EXPECT_GE(s.fd, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(445);
    EXPECT_EQ(::inet_pton(AF_INET, ip.c_str(), &to.sin_addr), 1);
    if (::connect(s.fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        EXPECT_EQ(errno, EINPROGRESS);
        EXPECT_TRUE(waitFor(s.fd, POLLOUT, deadline)) << "connect to " << ip << ":445 timed out";
        int error = 0;
        socklen_t len = sizeof error;
        ::getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &error, &len);
        EXPECT_EQ(error, 0);
    }
    const Bytes request = negotiateRequest();
    size_t sent = 0;
    while (sent < request.size()) {
        if (!waitFor(s.fd, POLLOUT, deadline)) {
            ADD_FAILURE() << "send timed out";
            return {};
        }
        const ssize_t n = ::send(s.fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            ADD_FAILURE() << "send failed";
            return {};
        }
        sent += static_cast<size_t>(n);
    }
    Bytes in;
    size_t want = 4;
    while (in.size() < want) {
        if (!waitFor(s.fd, POLLIN, deadline)) {
            ADD_FAILURE() << "no answer from " << ip << ":445";
            return {};
        }
        uint8_t chunk[4096];
        const ssize_t n = ::recv(s.fd, chunk, sizeof chunk, 0);
        if (n <= 0) {
            ADD_FAILURE() << "connection closed after " << in.size() << " bytes";
            return {};
        }
        in.insert(in.end(), chunk, chunk + n);
        if (in.size() >= 4)
            want = 4 + (static_cast<size_t>(in[1]) << 16 | static_cast<size_t>(in[2]) << 8 | in[3]);
    }
    return Bytes(in.begin() + 4, in.begin() + static_cast<std::ptrdiff_t>(want));
}

std::string dotted(const vexo::Oid& oid)
{
    const uint8_t* p = oid.data();
    std::ostringstream out;
    out << p[0] / 40 << '.' << p[0] % 40;
    uint64_t arc = 0;
    for (uint64_t i = 1; i < oid.length(); ++i) {
        arc = arc << 7 | (p[i] & 0x7f);
        if (!(p[i] & 0x80)) {
            out << '.' << arc;
            arc = 0;
        }
    }
    return out.str();
}

// One line of openssl asn1parse: where the element begins, its header and
// content lengths, its kind and the value column.
struct Asn1Line {
    size_t offset = 0;
    size_t header = 0;
    size_t length = 0;
    std::string kind;
    std::string value;
};

std::vector<Asn1Line> asn1parse(const Bytes& der)
{
    char path[] = "/tmp/smb-negotiate-XXXXXX";
    const int fd = ::mkstemp(path);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::write(fd, der.data(), der.size()), static_cast<ssize_t>(der.size()));
    ::close(fd);
    std::vector<Asn1Line> lines;
    FILE* pipe = ::popen((std::string("openssl asn1parse -inform DER -in ") + path + " 2>&1").c_str(), "r");
    EXPECT_NE(pipe, nullptr);
    char text[1024];
    while (pipe != nullptr && std::fgets(text, sizeof text, pipe) != nullptr) {
        // "   58:d=6  hl=2 l=  36 prim: GENERALSTRING     [:value]"
        Asn1Line line;
        unsigned depth = 0;
        int used = 0;
        if (std::sscanf(text, " %zu:d=%u hl=%zu l=%zu %*s %n", &line.offset, &depth, &line.header, &line.length,
                        &used) != 4)
            continue;
        std::string rest = text + used;
        while (!rest.empty() && (rest.back() == '\n' || rest.back() == ' '))
            rest.pop_back();
        const auto colon = rest.find(':');
        line.kind = rest.substr(0, colon);
        while (!line.kind.empty() && line.kind.back() == ' ')
            line.kind.pop_back();
        if (colon != std::string::npos)
            line.value = rest.substr(colon + 1);
        lines.push_back(line);
    }
    if (pipe != nullptr) {
        EXPECT_EQ(::pclose(pipe), 0);
    }
    ::unlink(path);
    return lines;
}

TEST(SmbNegotiatePeer, DcSecurityBlobDecodes)
{
    const Lab lab = Lab::fromEnvironment();
    const Bytes smb = negotiate(lab.dcIp());
    ASSERT_GE(smb.size(), 64u + 64u);
    ASSERT_EQ(smb[0], 0xfe);
    ASSERT_EQ(le16(smb.data() + 12), 0);  // NEGOTIATE
    const uint8_t* body = smb.data() + 64;
    ASSERT_EQ(le16(body), 65);
    const uint16_t offset = le16(body + 56);
    const uint16_t length = le16(body + 58);
    ASSERT_GT(length, 0);
    ASSERT_LE(static_cast<size_t>(offset) + length, smb.size());
    const Bytes blob(smb.begin() + offset, smb.begin() + offset + length);

    std::list<vexo::Oid> mechanisms;
    std::string hint;
    vexo::spnegoUnwrapSMBNegotiateResponse(static_cast<int>(blob.size()), blob.data(), mechanisms, hint);

    // openssl's OBJECT lines: SPNEGO's own, then the offered mechanisms.
    std::vector<std::string> objects;
    std::vector<std::string> hints;
    for (const Asn1Line& line : asn1parse(blob)) {
        if (line.kind == "OBJECT")
            objects.push_back(line.value);
        else if (line.kind == "GENERALSTRING")  // printed without its value
            hints.emplace_back(blob.begin() + static_cast<std::ptrdiff_t>(line.offset + line.header),
                               blob.begin() + static_cast<std::ptrdiff_t>(line.offset + line.header + line.length));
    }
    ASSERT_FALSE(objects.empty());
    EXPECT_EQ(objects.front(), "1.3.6.1.5.5.2");
    objects.erase(objects.begin());
    std::vector<std::string> ours;
    for (const vexo::Oid& oid : mechanisms)
        ours.push_back(dotted(oid));
    EXPECT_EQ(ours, objects);
    // Kerberos 5 and NTLMSSP are among them.
    const auto offered = [&](const std::string& text) {
        return std::find(ours.begin(), ours.end(), text) != ours.end();
    };
    EXPECT_TRUE(offered("1.2.840.113554.1.2.2"));
    EXPECT_TRUE(offered("1.3.6.1.4.1.311.2.2.10"));

    ASSERT_EQ(hints.size(), 1u);
    EXPECT_EQ(hint, hints.front());
    EXPECT_FALSE(hint.empty());
}

}  // namespace
