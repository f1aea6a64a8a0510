// Our KCM requests and stock MIT's KCM handles against kcm-standin: the
// bytes the service receives, unique names, owner records, the cache walk,
// removed credentials, and the behaviour without any service.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "krb5/kerb_wrap.h"
#include "krb5/krb5cache.h"
#include "krb5/krb5cacheops.h"
#include "krb5/krb5ext/ccowner.h"
#include "krb5/krb5ext/kcm_client.h"
#include "runtime/ulkexcept.h"
#include "tests/krb5/kcm/crafted_creds.h"
#include "tests/krb5/kcm/kcm_test_env.h"
#include "tests/support/child.h"
#include "tests/support/kcm_standin.h"

namespace {

using vexo::KerberosCCache;
using vexo::KerberosCCColCursor;
using vexo::KerberosContext;
using vexo::Krb5CCacheOpsKCM;
using vexo::test::CraftedCreds;
using vexo::test::KcmStandin;
using vexo::test::kcmKrb5Conf;
using vexo::test::CacheConf;
using vexo::test::runInChild;

bool logHas(const std::vector<std::string>& log, const std::string& line)
{
    for (const auto& l : log)
        if (l == line)
            return true;
    return false;
}

TEST(KcmStandinWire, NewUniqueSendsOnlyTheHeaderAndStoreSendsTheName)
{
    KcmStandin kcm;
    runInChild([&] {
        CacheConf conf(kcmKrb5Conf(kcm.socketPath()));
        KerberosContext context;
        KerberosCCache cache(context.get());
        ASSERT_EQ(krb5_cc_new_unique(context.get(), "KCM", nullptr, &cache.cache), 0);
        cache.close = true;
        std::string name = krb5_cc_get_name(context.get(), cache.cache);
        EXPECT_EQ(name, std::to_string(::getuid()) + ":1");
        CraftedCreds creds(context.get(), "alice", "EX.TEST", ::time(nullptr) + 3600);
        ASSERT_EQ(krb5_cc_initialize(context.get(), cache.cache, creds.creds.client), 0);
        ASSERT_EQ(krb5_cc_store_cred(context.get(), cache.cache, &creds.creds), 0);
    });
    auto log = kcm.requestLog();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log[0], "op=3 name= head=02000003");
    std::string uid = std::to_string(::getuid());
    std::string nameHex;
    for (char c : uid + ":1") {
        char b[3];
        std::snprintf(b, sizeof(b), "%02x", static_cast<unsigned char>(c));
        nameHex += b;
    }
    std::string storeHead = ("02000006" + nameHex + "00").substr(0, 16);
    EXPECT_TRUE(logHas(log, "op=6 name=" + uid + ":1 head=" + storeHead)) << testing::PrintToString(log);
}

TEST(KcmStandinWire, GenUniqueNameTakesTheServiceCounter)
{
    KcmStandin kcm;
    runInChild([&] {
        CacheConf conf(kcmKrb5Conf(kcm.socketPath()));
        KerberosContext context;
        Krb5CCacheOpsKCM ops;
        uid_t uid = 1000;
        std::string first, second;
        ops.genUniqueName(context.get(), uid, first);
        ops.genUniqueName(context.get(), uid, second);
        EXPECT_EQ(first, "KCM:1000:1");
        EXPECT_EQ(second, "KCM:1000:2");
        std::string def;
        ops.getDefaultName(context.get(), uid, def);
        EXPECT_EQ(def, "KCM:1000");
    });
}

TEST(KcmStandinWire, OwnerInfoOfAKcmCacheComesFromTheService)
{
    KcmStandin kcm;
    runInChild([&] {
        CacheConf conf(kcmKrb5Conf(kcm.socketPath()));
        KerberosContext context;
        KerberosCCache cache(context.get());
        ASSERT_EQ(krb5_cc_new_unique(context.get(), "KCM", nullptr, &cache.cache), 0);
        cache.close = true;
        krb5_cc_owner_info* info = nullptr;
        ASSERT_EQ(krb5_cc_get_owner_info(context.get(), cache.cache, &info), 0);
        uid_t uid = 99;
        gid_t gid = 99;
        mode_t mode = 0;
        EXPECT_EQ(krb5_cc_owner_info_get_ids(info, &uid, &gid), 0);
        EXPECT_EQ(krb5_cc_owner_info_get_mode(info, &mode), 0);
        EXPECT_EQ(uid, ::getuid());
        EXPECT_EQ(gid, ::getgid());
        EXPECT_EQ(mode, 0600u);
        krb5_cc_owner_info_free(context.get(), info);
    });
    EXPECT_TRUE(logHas(kcm.requestLog(), "op=30 name=" + std::to_string(::getuid()) + ":1 head=0200001e" +
                                             [] {
                                                 std::string h;
                                                 for (char c : std::to_string(::getuid()) + ":1") {
                                                     char b[3];
                                                     std::snprintf(b, sizeof(b), "%02x", (unsigned char)c);
                                                     h += b;
                                                 }
                                                 return (h + "00").substr(0, 8);
                                             }()));
}

TEST(KcmStandinWire, UnknownCacheAndUnknownOperation)
{
    KcmStandin kcm;
    runInChild([&] {
        CacheConf conf(kcmKrb5Conf(kcm.socketPath()));
        KerberosContext context;
        KerberosCCache cache(context.get());
        ASSERT_EQ(krb5_cc_resolve(context.get(), "KCM:nobody-made-this", &cache.cache), 0);
        cache.close = true;
        krb5_cc_owner_info* info = nullptr;
        EXPECT_EQ(krb5_cc_get_owner_info(context.get(), cache.cache, &info), KRB5_FCC_NOFILE);
        EXPECT_EQ(info, nullptr);
        vexo::kcm::Writer request;
        ASSERT_EQ(request.header(99), 0);
        vexo::kcm::Bytes reply;
        size_t offset = 0;
        EXPECT_EQ(vexo::kcm::call(context.get(), request, reply, offset), KRB5_FCC_INTERNAL);
    });
}

TEST(KcmStandinWire, RemovedCredentialIsAnsweredWithEndAndSkippedByTheReader)
{
    KcmStandin kcm;
    runInChild([&] {
        CacheConf conf(kcmKrb5Conf(kcm.socketPath()));
        KerberosContext context;
        KerberosCCache cache(context.get());
        ASSERT_EQ(krb5_cc_new_unique(context.get(), "KCM", nullptr, &cache.cache), 0);
        cache.close = true;
        std::string name = krb5_cc_get_name(context.get(), cache.cache);
        CraftedCreds tgt(context.get(), "alice", "EX.TEST", ::time(nullptr) + 3600);
        CraftedCreds svc(context.get(), "alice", "EX.TEST", ::time(nullptr) + 3600, "host");
        ASSERT_EQ(krb5_cc_initialize(context.get(), cache.cache, tgt.creds.client), 0);
        ASSERT_EQ(krb5_cc_store_cred(context.get(), cache.cache, &tgt.creds), 0);
        ASSERT_EQ(krb5_cc_store_cred(context.get(), cache.cache, &svc.creds), 0);

        // The identifiers before the removal.
        vexo::kcm::Writer list;
        ASSERT_EQ(list.header(vexo::kcm::OP_GET_CRED_UUID_LIST), 0);
        ASSERT_EQ(list.name(name), 0);
        vexo::kcm::Bytes reply;
        size_t offset = 0;
        ASSERT_EQ(vexo::kcm::call(context.get(), list, reply, offset), 0);
        vexo::kcm::Reader reader(reply.data() + offset, reply.size() - offset);
        std::vector<vexo::kcm::Uuid> ids;
        ASSERT_EQ(reader.uuidSequence(ids), 0);
        ASSERT_EQ(ids.size(), 2u);

        ASSERT_EQ(krb5_cc_remove_cred(context.get(), cache.cache, 0, &svc.creds), 0);
        vexo::kcm::Writer get;
        ASSERT_EQ(get.header(vexo::kcm::OP_GET_CRED_BY_UUID), 0);
        ASSERT_EQ(get.name(name), 0);
        ASSERT_EQ(get.uuid(ids[1]), 0);
        EXPECT_EQ(vexo::kcm::call(context.get(), get, reply, offset), KRB5_CC_END);

        int count = 0;
        krb5_cc_cursor cursor = nullptr;
        ASSERT_EQ(krb5_cc_start_seq_get(context.get(), cache.cache, &cursor), 0);
        krb5_creds c{};
        while (krb5_cc_next_cred(context.get(), cache.cache, &cursor, &c) == 0) {
            ++count;
            EXPECT_TRUE(vexo::isTGT(c));
            krb5_free_cred_contents(context.get(), &c);
        }
        krb5_cc_end_seq_get(context.get(), cache.cache, &cursor);
        EXPECT_EQ(count, 1);
        EXPECT_TRUE(vexo::validTgt(context.get(), cache.cache));
    });
}

TEST(KcmStandinWire, WalkListsTheCallersCachesWithTheirOwners)
{
    KcmStandin kcm;
    runInChild([&] {
        CacheConf conf(kcmKrb5Conf(kcm.socketPath()));
        KerberosContext context;
        for (int i = 0; i < 2; ++i) {
            KerberosCCache cache(context.get());
            ASSERT_EQ(krb5_cc_new_unique(context.get(), "KCM", nullptr, &cache.cache), 0);
            cache.close = true;
        }
        Krb5CCacheOpsKCM ops;
        KerberosCCColCursor cursor(context.get());
        std::vector<std::string> seen;
        for (;;) {
            KerberosCCache cache(context.get());
            uid_t owner = 12345;
            krb5_error_code code = ops.nextCC(cursor, context.get(), &cache.cache, &owner);
            cache.close = true;
            if (code == KRB5_CC_END)
                break;
            ASSERT_EQ(code, 0);
            EXPECT_EQ(owner, ::getuid());
            seen.push_back(krb5_cc_get_name(context.get(), cache.cache));
            EXPECT_TRUE(ops.isKivCCache(context.get(), cache.cache));
        }
        std::string uid = std::to_string(::getuid());
        EXPECT_EQ(seen, (std::vector<std::string>{uid + ":1", uid + ":2"}));

        KerberosCCColCursor other(context.get());
        KerberosCCache cache(context.get());
        EXPECT_EQ(ops.nextCC4Uid(other, context.get(), &cache.cache, ::getuid() + 1), KRB5_CC_END);
        EXPECT_EQ(cache.cache, nullptr);
    });
}

TEST(KcmWithoutService, WalkEndsQuietlyAndResolveFailsWithNoServer)
{
    vexo::test::ScratchDir dir("kcmnone");
    runInChild([&] {
        CacheConf conf(kcmKrb5Conf(dir.path() + "/absent.sock"));
        KerberosContext context;
        Krb5CCacheOpsKCM ops;
        KerberosCCColCursor cursor(context.get());
        KerberosCCache cache(context.get());
        uid_t owner = 0;
        EXPECT_EQ(ops.nextCC(cursor, context.get(), &cache.cache, &owner), KRB5_CC_END);
        std::vector<vexo::kcm::Uuid> list;
        EXPECT_EQ(vexo::kcm::cacheUuidList(context.get(), list), 0);
        EXPECT_TRUE(list.empty());
        try {
            vexo::hasValidTgt("KCM:1000:1");
            ADD_FAILURE() << "no exception";
        } catch (const KerberosException& e) {
            EXPECT_EQ(e.rc(), KRB5_KCM_NO_SERVER);
            EXPECT_EQ(std::string(e.what()).rfind("resolve cache:", 0), 0u) << e.what();
        }
    });
}

// A one-shot service answering the first request with `frame`.
class OneReply {
public:
    explicit OneReply(std::vector<uint8_t> frame) : m_dir("kcm1"), m_path(m_dir.path() + "/kcm.sock")
    {
        m_fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        struct sockaddr_un a {};
        a.sun_family = AF_UNIX;
        std::strcpy(a.sun_path, m_path.c_str());
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || ::listen(m_fd, 4) != 0)
            throw std::runtime_error("listener");
        m_frame = std::move(frame);
    }
    ~OneReply() { ::close(m_fd); }
    const std::string& path() const { return m_path; }
    // In the body's process: serves one connection on a thread.
    std::thread serve()
    {
        return std::thread([this] {
            int peer = ::accept(m_fd, nullptr, nullptr);
            // The whole request first (its length, then its body, which the
            // client may send apart): a reply and a close after the length
            // alone would leave the client writing to a closed socket.
            uint8_t head[4];
            if (vexo::test::readExactly(peer, head, sizeof head)) {
                std::vector<uint8_t> body((uint32_t{head[0]} << 24) | (uint32_t{head[1]} << 16) |
                                          (uint32_t{head[2]} << 8) | uint32_t{head[3]});
                if (vexo::test::readExactly(peer, body.data(), body.size()))
                    (void)::write(peer, m_frame.data(), m_frame.size());
            }
            ::close(peer);
        });
    }

private:
    vexo::test::ScratchDir m_dir;
    std::string m_path;
    int m_fd = -1;
    std::vector<uint8_t> m_frame;
};

TEST(KcmGenUnique, ServiceNameWithoutColonGivesAnEmptySuffix)
{
    // Reply: length 8, word 0, status 0, "abc" and its zero byte.
    OneReply service({0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 'a', 'b', 'c', 0});
    runInChild([&] {
        CacheConf conf(kcmKrb5Conf(service.path()));
        KerberosContext context;
        std::thread server = service.serve();
        Krb5CCacheOpsKCM ops;
        uid_t uid = 1000;
        std::string name;
        ops.genUniqueName(context.get(), uid, name);
        server.join();
        EXPECT_EQ(name, "KCM:1000:");
    });
}

TEST(KcmOwnerReply, TwoIntegersAreNotAnOwnerRecord)
{
    // A service that answers GET_OWNER_INFO with uid and gid only.
    vexo::test::ScratchDir dir("kcmshort");
    std::string path = dir.path() + "/kcm.sock";
    int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un a {};
    a.sun_family = AF_UNIX;
    std::strcpy(a.sun_path, path.c_str());
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    runInChild([&] {
        CacheConf conf(kcmKrb5Conf(path));
        KerberosContext context;
        krb5_cc_owner_info* info = reinterpret_cast<krb5_cc_owner_info*>(0x1);
        // The answer waits in the socket before the request is sent.
        int peerFd = -1;
        std::thread server([&] {
            peerFd = ::accept(listener, nullptr, nullptr);
            uint8_t buf[256];
            (void)::read(peerFd, buf, sizeof(buf));
            uint8_t frame[] = {0, 0, 0, 12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0xe8, 0, 0, 3, 0xe8};
            (void)::write(peerFd, frame, sizeof(frame));
        });
        EXPECT_EQ(vexo::kcm::ownerInfo(context.get(), "1000:1", &info), KRB5_CC_IO);
        EXPECT_EQ(info, nullptr);
        server.join();
        ::close(peerFd);
    });
    ::close(listener);
}

}  // namespace
