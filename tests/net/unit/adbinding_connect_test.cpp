// ADBinding without a controller: what each constructor holds, the user
// name of the password constructors, TimeoutDoubler, and the connection
// steps against a scripted LDAP server on loopback (root DSE facts, domain
// check, Windows 2000 level and mixed mode, the controls each request
// carries). The SASL bind is left out by the test subclass.
#include "binding/adbinding.h"

#include "discovery/dcinfo.h"
#include "discovery/netstate.h"
#include "krb5/find_kdc.h"
#include "krb5/kerb_wrap.h"
#include "krb5/memory_ccache.h"
#include "runtime/error_util.h"
#include "runtime/ulkexcept.h"
#include "tests/runtime/record_capture.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <lber.h>
#include <ldap.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using Attributes = std::vector<std::pair<std::string, std::vector<std::string>>>;

std::string hex(const std::string& bytes)
{
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (const unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::size_t count(const std::string& text, const std::string& part)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++n;
    return n;
}

// The controls as they go on the wire (SEQUENCE, OID, criticality, value).
const std::string kExtendedDN = "301d0416" + hex("1.2.840.113556.1.4.529") + "0101ff0400";
std::string sdFlagsControl(int flags)
{
    const char value[] = {0x30, 0x03, 0x02, 0x01, static_cast<char>(flags)};
    return "301f0416" + hex("1.2.840.113556.1.4.801") + "0405" + hex(std::string(value, sizeof value));
}

// An LDAP server on 127.0.0.1 answering base searches from a table of
// entries (a base it does not hold: no entry); every request is kept.
// Every wait has a deadline of a few seconds.
class ScriptedServer {
public:
    struct Request {
        int op = 0;
        std::string base;
        std::string bytes;  // the whole message, hex
    };

    // The first `silent` searches get no answer.
    explicit ScriptedServer(std::map<std::string, Attributes> entries, int silent = 0)
        : m_entries(std::move(entries)), m_silent(silent)
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        struct sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(m_listener, reinterpret_cast<struct sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(m_listener, 4), 0);
        socklen_t size = sizeof address;
        ::getsockname(m_listener, reinterpret_cast<struct sockaddr*>(&address), &size);
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~ScriptedServer()
    {
        m_stop = true;
        m_thread.join();
        ::close(m_listener);
    }
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    int port() const { return m_port; }
    std::vector<Request> requests()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_requests;
    }
    std::vector<Request> searches()
    {
        std::vector<Request> out;
        for (const Request& r : requests())
            if (r.op == LDAP_REQ_SEARCH)
                out.push_back(r);
        return out;
    }

private:
    static bool readable(int fd)
    {
        struct pollfd p = {fd, POLLIN, 0};
        return ::poll(&p, 1, 100) == 1;
    }

    // Reads n bytes, or false when the peer closed or the server stops.
    bool readAll(int fd, std::string& out, std::size_t n)
    {
        while (n > 0) {
            if (m_stop)
                return false;
            if (!readable(fd))
                continue;
            char buffer[4096];
            const ssize_t got = ::recv(fd, buffer, std::min(n, sizeof buffer), 0);
            if (got <= 0)
                return false;
            out.append(buffer, static_cast<std::size_t>(got));
            n -= static_cast<std::size_t>(got);
        }
        return true;
    }

    bool readMessage(int fd, std::string& message)
    {
        if (!readAll(fd, message, 2))
            return false;
        std::size_t length = static_cast<unsigned char>(message[1]);
        if ((length & 0x80) != 0) {
            const std::size_t digits = length & 0x7f;
            std::string more;
            if (!readAll(fd, more, digits))
                return false;
            message += more;
            length = 0;
            for (const unsigned char c : more)
                length = (length << 8) | c;
        }
        return readAll(fd, message, length);
    }

    static void send(int fd, BerElement* ber)
    {
        struct berval* bv = nullptr;
        if (ber_flatten(ber, &bv) == 0) {
            const ssize_t sent = ::send(fd, bv->bv_val, bv->bv_len, MSG_NOSIGNAL);
            (void)sent;
            ber_bvfree(bv);
        }
        ber_free(ber, 1);
    }

    void answer(int fd, ber_int_t id, const std::string& base)
    {
        const auto found = m_entries.find(base);
        if (found != m_entries.end()) {
            BerElement* ber = ber_alloc_t(LBER_USE_DER);
            ber_printf(ber, "{it{s{", id, LDAP_RES_SEARCH_ENTRY, base.c_str());
            for (const auto& [name, values] : found->second) {
                ber_printf(ber, "{s[", name.c_str());
                for (const std::string& value : values)
                    ber_printf(ber, "o", value.data(), static_cast<ber_len_t>(value.size()));
                ber_printf(ber, "]N}");
            }
            ber_printf(ber, "}N}N}");
            send(fd, ber);
        }
        BerElement* done = ber_alloc_t(LBER_USE_DER);
        ber_printf(done, "{it{ess}}", id, LDAP_RES_SEARCH_RESULT, LDAP_SUCCESS, "", "");
        send(fd, done);
    }

    void serve()
    {
        while (!m_stop) {
            if (!readable(m_listener))
                continue;
            const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            for (std::string message; readMessage(fd, message); message.clear()) {
                struct berval bv = {static_cast<ber_len_t>(message.size()), message.data()};
                BerElement* ber = ber_init(&bv);
                ber_int_t id = 0;
                ber_len_t length = 0;
                Request request;
                request.bytes = hex(message);
                if (ber != nullptr && ber_scanf(ber, "{i", &id) != LBER_ERROR) {
                    request.op = static_cast<int>(ber_peek_tag(ber, &length));
                    struct berval base {};
                    if (request.op == LDAP_REQ_SEARCH && ber_scanf(ber, "{m", &base) != LBER_ERROR)
                        request.base.assign(base.bv_val, base.bv_len);
                }
                if (ber != nullptr)
                    ber_free(ber, 1);
                {
                    std::lock_guard<std::mutex> guard(m_mutex);
                    m_requests.push_back(request);
                }
                if (request.op == LDAP_REQ_UNBIND)
                    break;
                if (request.op == LDAP_REQ_SEARCH && m_silent-- <= 0)
                    answer(fd, id, request.base);
            }
            ::close(fd);
        }
    }

    std::map<std::string, Attributes> m_entries;
    int m_silent = 0;
    int m_listener = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::vector<Request> m_requests;
    std::thread m_thread;
};

// The connection steps with the bind left out.
class UnboundBinding : public ADBinding {
public:
    using ADBinding::ADBinding;
    void kerbAuthenticate() override {}
    void connectTo(int port, int serviceType = SERVICE_LDAP, const std::string& host = "127.0.0.1")
    {
        vexo::SrvEntry entry;
        entry.host = host;
        entry.port = port;
        vexo::Lock lock(mutex());
        connectAndAuthenticate(entry, kLdapPort, serviceType);
    }
};

Attributes rootDSE(const std::string& base, const std::vector<std::string>& levels)
{
    Attributes root = {{"defaultNamingContext", {base}}};
    if (!levels.empty()) {
        root.push_back({"domainControllerFunctionality", {levels[0]}});
        root.push_back({"domainFunctionality", {levels[1]}});
        root.push_back({"forestFunctionality", {levels[2]}});
    }
    return root;
}

std::string defaultRealm(vexo::KerberosContext* context)
{
    char* realm = nullptr;
    if (krb5_get_default_realm(context->get(), &realm) != 0)
        return "";
    std::string out(realm);
    krb5_free_default_realm(context->get(), realm);
    return out;
}

krb5_dc_locator_fn locatorOf(vexo::KerberosContext* context)
{
    krb5_dc_locator_fn fn = nullptr;
    krb5_get_dc_locator_callback(context->get(), &fn);
    return fn;
}

TEST(ADBindingConstruct, FieldsOfEachConstructor)
{
    // C3: its own context with the realm and the locator.
    ADBinding c3("corp.test", "FILE:/tmp/c3.ccache", true, "DC1.Corp.Test", "Site-A", krb5_dc_locator_callback);
    EXPECT_EQ(c3.getDomain(), "CORP.TEST");
    EXPECT_EQ(c3.getCacheName(), "FILE:/tmp/c3.ccache");
    EXPECT_TRUE(c3.isGC());
    EXPECT_EQ(c3.getServer(), "dc1.corp.test");
    EXPECT_EQ(c3.getSite(), "Site-A");
    ASSERT_NE(c3.getKerberosContext(), nullptr);
    EXPECT_EQ(defaultRealm(c3.getKerberosContext()), "CORP.TEST");
    EXPECT_EQ(locatorOf(c3.getKerberosContext()), &krb5_dc_locator_callback);
    EXPECT_EQ(c3.getUserName(), "");
    EXPECT_EQ(c3.sdFlagsValue(), 0);
    EXPECT_EQ(c3.getConnectTime(), 0);
    EXPECT_FALSE(c3.isW2K());
    EXPECT_FALSE(c3.isMixedMode());
    for (const int32_t level : {c3.dcLevel(), c3.domainLevel(), c3.forestLevel()})
        EXPECT_EQ(level, -1);
    EXPECT_EQ(c3.peerAddressCopy().sin_family, 0);

    ADBinding c3bare("corp.test", "FILE:/tmp/c3.ccache", false, nullptr, "", nullptr);
    EXPECT_EQ(c3bare.getServer(), "");
    EXPECT_EQ(locatorOf(c3bare.getKerberosContext()), nullptr);

    // C4: its own MEMORY cache named after itself, realm set, no locator.
    ADBinding c4("corp.test", "ann@corp.test", "secret", "Site-B", false, "DC2.corp.test");
    EXPECT_EQ(c4.getCacheName(), vexo::MemoryCCache::makeName(&c4));
    EXPECT_EQ(c4.getUserName(), "ann@CORP.TEST");
    EXPECT_EQ(c4.getServer(), "dc2.corp.test");
    EXPECT_EQ(c4.getSite(), "Site-B");
    EXPECT_FALSE(c4.isGC());
    EXPECT_EQ(defaultRealm(c4.getKerberosContext()), "CORP.TEST");
    EXPECT_EQ(locatorOf(c4.getKerberosContext()), nullptr);

    // C5 and C6 share the caller's context and install nothing in it.
    vexo::KerberosContext shared;
    const std::string realmBefore = defaultRealm(&shared);
    ADBinding c5("corp.test", "bob", "secret", &shared, "Site-C", true, "");
    EXPECT_EQ(c5.getKerberosContext(), &shared);
    EXPECT_EQ(c5.getCacheName(), vexo::MemoryCCache::makeName(&c5));
    EXPECT_EQ(c5.getUserName(), "bob");
    EXPECT_EQ(c5.getServer(), "");
    EXPECT_TRUE(c5.isGC());
    EXPECT_EQ(defaultRealm(&shared), realmBefore);

    ADBinding c6("corp.test", "FILE:/tmp/c6.ccache", &shared, false, "DC3.corp.test", "Site-D");
    EXPECT_EQ(c6.getKerberosContext(), &shared);
    EXPECT_EQ(c6.getCacheName(), "FILE:/tmp/c6.ccache");
    EXPECT_EQ(c6.getServer(), "dc3.corp.test");
    EXPECT_EQ(c6.getSite(), "Site-D");
    EXPECT_EQ(c6.getUserName(), "");

    // C1: another domain through c3's credentials, no server.
    c3.setSDFlags(7);
    c3.gicCallbackData = std::make_shared<vexo::Shredder>("pw");
    ADBinding c1("other.test", c3);
    EXPECT_EQ(c1.getDomain(), "OTHER.TEST");
    EXPECT_EQ(c1.getCacheName(), c3.getCacheName());
    EXPECT_EQ(c1.getKerberosContext(), c3.getKerberosContext());
    EXPECT_TRUE(c1.isGC());
    EXPECT_EQ(c1.getSite(), "Site-A");
    EXPECT_EQ(c1.sdFlagsValue(), 7);
    EXPECT_EQ(c1.gicCallbackData, c3.gicCallbackData);
    EXPECT_EQ(c1.getServer(), "");

    // C2 without gc, or from a global-catalog binding: domain and server.
    ADBinding c2(c3, false);
    EXPECT_EQ(c2.getDomain(), "CORP.TEST");
    EXPECT_EQ(c2.getServer(), "dc1.corp.test");
    EXPECT_FALSE(c2.isGC());
    EXPECT_EQ(c2.sdFlagsValue(), 7);
    EXPECT_EQ(c2.getKerberosContext(), c3.getKerberosContext());
    ADBinding c2gc(c3, true);
    EXPECT_EQ(c2gc.getServer(), "dc1.corp.test");
    EXPECT_TRUE(c2gc.isGC());
}

TEST(ADBindingConstruct, UserNameOfThePasswordConstructors)
{
    const struct {
        const char* user;
        const char* name;
    } rows[] = {
        {"a/b@corp.test", "a\\/b@CORP.TEST"},
        {"Ann.Lee@Corp.Test", "Ann.Lee@CORP.TEST"},
        {"x\\y", "x\\\\y"},
        {"a@b@corp.test", "a@B@CORP.TEST"},
        {"plain", "plain"},
    };
    vexo::KerberosContext shared;
    for (const auto& row : rows) {
        ADBinding binding("corp.test", row.user, "pw", &shared, "", false, "");
        EXPECT_EQ(binding.getUserName(), row.name) << row.user;
    }
}

TEST(ADBindingConstruct, TimeoutDoublerKeepsNoLimit)
{
    const struct {
        int64_t timeout;
        int64_t search;
    } rows[] = {{7, 14}, {5, -1}, {-1, 3}, {0, 1}};
    for (const auto& row : rows) {
        LDAPBinding binding;
        binding.setTimeout(row.timeout, 250000);
        binding.setSearchTimeout(row.search, 0);
        {
            TimeoutDoubler doubler(binding);
            EXPECT_EQ(binding.timeout().tv_sec, row.timeout == -1 ? -1 : row.timeout * 2);
            EXPECT_EQ(binding.timeout().tv_usec, 250000);
            EXPECT_EQ(binding.searchTimeout().tv_sec, row.search == -1 ? -1 : row.search * 2);
        }
        EXPECT_EQ(binding.timeout().tv_sec, row.timeout);
        EXPECT_EQ(binding.searchTimeout().tv_sec, row.search);
    }
}

// A controller at the Windows 2000 level: levels 0, mixed mode read from
// the domain's root object; later levels skip that read.
TEST(ADBindingConnect, LevelsAndMixedMode)
{
    const struct {
        std::vector<std::string> levels;
        std::vector<std::string> mixed;  // nTMixedDomain of the root object
        bool w2k;
        bool mixedMode;
        int32_t level;
        std::size_t searches;
    } rows[] = {
        {{}, {"1"}, true, true, 0, 2},
        {{"0", "0", "0"}, {"0"}, true, false, 0, 2},
        {{"0", "0", "0"}, {"1"}, true, true, 0, 2},
        {{}, {}, true, false, 0, 2},
        {{"4", "4", "4"}, {"1"}, false, false, 4, 1},
    };
    vexo::test::RecordCapture capture("base.bind.ad", vexo::Logger::INFO);
    for (const auto& row : rows) {
        Attributes root = {};
        if (!row.mixed.empty())
            root.push_back({"nTMixedDomain", row.mixed});
        ScriptedServer server({{"", rootDSE("DC=corp,DC=test", row.levels)}, {"DC=corp,DC=test", root}});
        UnboundBinding binding("corp.test", "", nullptr, false, "", "");
        binding.connectTo(server.port());
        EXPECT_EQ(binding.isW2K(), row.w2k);
        EXPECT_EQ(binding.isMixedMode(), row.mixedMode);
        EXPECT_EQ(binding.dcLevel(), row.level);
        EXPECT_EQ(binding.domainLevel(), row.level);
        EXPECT_EQ(binding.forestLevel(), row.level);
        EXPECT_NE(binding.getConnectTime(), 0);
        EXPECT_EQ(binding.getServer(), "127.0.0.1");
        EXPECT_EQ(binding.defaultBase(), "DC=corp,DC=test");
        EXPECT_EQ(ntohs(binding.peerAddressCopy().sin_port), server.port());
        const auto searches = server.searches();
        ASSERT_EQ(searches.size(), row.searches);
        // The root DSE goes out before the controls are set; the root
        // object's read carries both.
        EXPECT_EQ(count(searches[0].bytes, kExtendedDN), 0u);
        if (searches.size() > 1) {
            EXPECT_EQ(searches[1].base, "DC=corp,DC=test");
            EXPECT_EQ(count(searches[1].bytes, kExtendedDN), 1u);
            EXPECT_EQ(count(searches[1].bytes, sdFlagsControl(4)), 1u);
        }
    }
    // Two mixed-mode connections, one note (the only mixed-mode domain of
    // this program).
    EXPECT_EQ(vexo::test::RecordCapture::count("Domain CORP.TEST running in NT mixed mode.  Performance may be degraded"),
              1u);
}

TEST(ADBindingConnect, DomainCheck)
{
    ScriptedServer server({{"", rootDSE("DC=Corp,DC=Test", {"4", "4", "4"})}});
    const struct {
        const char* domain;
        bool gc;
        const char* result;  // the domain afterwards, or null: refused
    } rows[] = {
        {"corp.test", false, "CORP.TEST"}, {"", false, "CORP.TEST"}, {"$$$", false, "CORP.TEST"},
        {"other.test", true, "CORP.TEST"}, {"other.test", false, nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.domain);
        UnboundBinding binding(row.domain, "", nullptr, row.gc, "", "");
        if (row.result != nullptr) {
            binding.connectTo(server.port(), row.gc ? ADBinding::SERVICE_GC : ADBinding::SERVICE_LDAP);
            EXPECT_EQ(binding.getDomain(), row.result);
            EXPECT_NE(binding.handle(), nullptr);
            continue;
        }
        try {
            binding.connectTo(server.port());
            ADD_FAILURE() << "connected";
        } catch (const vexo::BadDataException& e) {
            EXPECT_STREQ(e.what(), "Connected to wrong domain. Expected OTHER.TEST, connected to CORP.TEST");
            EXPECT_EQ(e.rc(), 0);
        }
        EXPECT_EQ(binding.handle(), nullptr);
        EXPECT_EQ(binding.peerAddressCopy().sin_port, 0);
    }
}

// A root DSE read that times out is tried once more with doubled
// time-outs, which are restored afterwards; a second time-out fails the
// connection and releases the handle.
TEST(ADBindingConnect, RootReadRetriedOnceWithDoubledTimeouts)
{
    for (const int silent : {1, 2}) {
        SCOPED_TRACE(silent);
        ScriptedServer server({{"", rootDSE("DC=corp,DC=test", {"4", "4", "4"})}}, silent);
        UnboundBinding binding("corp.test", "", nullptr, false, "", "");
        binding.setTimeout(1, 0);
        binding.setSearchTimeout(3, 0);
        if (silent == 1) {
            binding.connectTo(server.port());
            EXPECT_EQ(binding.getDomain(), "CORP.TEST");
            EXPECT_NE(binding.handle(), nullptr);
        } else {
            const auto start = std::chrono::steady_clock::now();
            try {
                binding.connectTo(server.port());
                ADD_FAILURE() << "connected";
            } catch (const LDAPException& e) {
                EXPECT_TRUE(e.rc() == LDAP_TIMEOUT || e.rc() == LDAP_SERVER_DOWN) << e.rc() << " " << e.what();
            }
            // One second, then two.
            EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2900));
            EXPECT_EQ(binding.handle(), nullptr);
        }
        EXPECT_EQ(binding.timeout().tv_sec, 1);
        EXPECT_EQ(binding.searchTimeout().tv_sec, 3);
        EXPECT_EQ(server.searches().size(), 2u);
    }
}

// A controller the network state knows is reached at its recorded address
// under its own name; its ping flags say whether it is writable.
TEST(ADBindingConnect, RecordedAddressAndWritableFlag)
{
    ScriptedServer server({{"", rootDSE("DC=corp,DC=test", {"4", "4", "4"})}});
    const std::string name = "dc9.corp.invalid";
    for (const uint32_t flags : {vexo::DCInfo::FLAG_LDAP | vexo::DCInfo::FLAG_WRITABLE, vexo::DCInfo::FLAG_LDAP}) {
        auto record = std::make_shared<vexo::DCInfo>();
        record->name = name;
        record->address = "127.0.0.1";
        record->up = true;
        record->domain = "corp.test";
        record->pinged = ::time(nullptr);
        record->flags = flags;
        {
            vexo::Lock guard(vexo::NetworkState::stateLock);
            vexo::UpdateDCInfo(record);
        }
        UnboundBinding binding("corp.test", "", nullptr, false, "", "");
        binding.connectTo(server.port(), ADBinding::SERVICE_LDAP, "DC9.corp.invalid");
        EXPECT_EQ(binding.getServer(), name);
        EXPECT_EQ(ntohs(binding.peerAddressCopy().sin_port), server.port());
        EXPECT_EQ(binding.isWritable(), (flags & vexo::DCInfo::FLAG_WRITABLE) != 0);
        vexo::NetworkState::flushDC(name);
    }
}

// A global-catalog binding made from a domain binding serves the forest
// root domain that the domain binding's root DSE names.
TEST(ADBindingConnect, GlobalCatalogOfTheForestRoot)
{
    Attributes root = rootDSE("DC=child,DC=corp,DC=test", {"4", "4", "4"});
    root.push_back({"rootDomainNamingContext", {"DC=corp,DC=test"}});
    ScriptedServer server({{"", root}});
    UnboundBinding domain("child.corp.test", "", nullptr, false, "", "");
    domain.connectTo(server.port());
    ADBinding gc(domain, true);
    EXPECT_EQ(gc.getDomain(), "CORP.TEST");
    EXPECT_EQ(gc.getServer(), "");
    EXPECT_TRUE(gc.isGC());

    ScriptedServer bare({{"", rootDSE("DC=corp,DC=test", {"4", "4", "4"})}});
    UnboundBinding plain("corp.test", "", nullptr, false, "", "");
    plain.connectTo(bare.port());
    try {
        ADBinding none(plain, true);
        ADD_FAILURE() << "made";
    } catch (const vexo::SystemException& e) {
        EXPECT_STREQ(e.what(), "ADAttribute 'rootDomainNamingContext' is empty");
    }
}

// Chosen flags survive connections; setSDFlags replaces its control and
// leaves the others; other service types connect nothing.
TEST(ADBindingConnect, SecurityDescriptorFlagsOnTheHandle)
{
    ScriptedServer server({{"", rootDSE("DC=corp,DC=test", {"4", "4", "4"})}, {"DC=corp,DC=test", {}}});
    UnboundBinding binding("corp.test", "", nullptr, false, "", "");
    binding.setSDFlags(7);
    EXPECT_EQ(binding.handle(), nullptr);
    binding.connectTo(server.port());
    const char* const attrs[] = {"cn", nullptr};
    binding.LDAPBinding::fetch("DC=corp,DC=test", attrs, "(objectclass=*)", false);
    binding.setSDFlags(4);
    binding.LDAPBinding::fetch("DC=corp,DC=test", attrs, "(objectclass=*)", false);
    const auto searches = server.searches();
    ASSERT_EQ(searches.size(), 3u);
    EXPECT_EQ(count(searches[1].bytes, kExtendedDN), 1u);
    EXPECT_EQ(count(searches[1].bytes, sdFlagsControl(7)), 1u);
    EXPECT_EQ(count(searches[2].bytes, kExtendedDN), 1u);
    EXPECT_EQ(count(searches[2].bytes, sdFlagsControl(4)), 1u);
    EXPECT_EQ(count(searches[2].bytes, sdFlagsControl(7)), 0u);
    EXPECT_EQ(binding.sdFlagsValue(), 4);

    UnboundBinding kdc("corp.test", "", nullptr, false, "", "");
    kdc.connectTo(server.port(), 2);
    EXPECT_EQ(kdc.handle(), nullptr);
    EXPECT_EQ(kdc.getConnectTime(), 0);
}

}  // namespace
