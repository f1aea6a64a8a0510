// The AD binding's directory operations: a lost connection is made again
// before the request, a write to a controller that is not writable sends
// nothing, and removeSubtree's passes. The connection is scripted; the
// test plays the server on a datagram socket pair.
#include "binding/adbinding.h"

#include "tests/net/cldap_blobs.h"
#include "tests/net/pair_binding.h"
#include "tests/net/scripted_adbinding.h"
#include "tests/runtime/record_capture.h"
#include "tests/support/child.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace vexo {
namespace {

using test::Attempt;
using test::Outcome;
using test::ScriptedADBinding;
using namespace test::cldap;

constexpr const char* kEntryDN = "CN=x,DC=example,DC=test";

class SocketPair {
public:
    SocketPair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, fds), 0); }
    ~SocketPair()
    {
        ::close(fds[0]);
        ::close(fds[1]);
    }
    SocketPair(const SocketPair&) = delete;
    SocketPair& operator=(const SocketPair&) = delete;

    // Whether a request waits on the server's end (no waiting).
    bool pending() const
    {
        char byte;
        return ::recv(fds[1], &byte, 1, MSG_DONTWAIT | MSG_PEEK) >= 0;
    }

    int fds[2] = {-1, -1};
};

// Answers the next request on its own thread with what reply makes of the
// request's message ID; the request is kept in `request`.
std::thread answerOnce(int fd, std::string& request, std::function<std::string(int)> reply)
{
    return std::thread([fd, &request, reply] {
        const std::optional<std::string> got = receiveRequest(fd);
        if (!got)
            return;
        request = *got;
        const std::string answer = reply(requestMessageId(*got));
        ::send(fd, answer.data(), answer.size(), 0);
    });
}

std::string oneEntry(int id)
{
    return searchEntry(id, "cn", {"x"}, kEntryDN) + searchDone(id);
}

// DelResponse, success.
std::string deleted(int id)
{
    return ber(0x30, berInt(id) + ber(0x6b, ber(0x0a, std::string(1, '\0')) + ber(0x04, "") + ber(0x04, "")));
}

TEST(ADBindingOps, ReadReconnectsFirst)
{
    test::runInChild([] {
        test::seedNetworkState("");
        SocketPair pair;
        ScriptedADBinding binding("example.test", "DC1.Example.Test");
        binding.serveOn(pair.fds[0]);
        EXPECT_FALSE(binding.isConnected());

        for (int round = 0; round < 2; ++round) {
            std::string request;
            std::thread server = answerOnce(pair.fds[1], request, oneEntry);
            ADObject found;
            EXPECT_NO_THROW(found = binding.fetch(kEntryDN, nullptr, "(objectclass=*)", false));
            server.join();
            ASSERT_TRUE(found);
            EXPECT_EQ(static_cast<std::string>(found["cn"]), "x");
            EXPECT_NE(request.find(kEntryDN), std::string::npos) << "the search went out after the connection";
        }
        EXPECT_EQ(binding.attempts, std::vector<std::string>{"dc1.example.test:389"}) << "connected once";
        EXPECT_EQ(NetworkState::getDCStat("dc1.example.test")->successes.load(), 1);
    });
}

TEST(ADBindingOps, FailedReconnectReachesTheCallerAndSendsNothing)
{
    test::runInChild([] {
        test::seedNetworkState("dns.dc.example.test: dc2.example.test\n");
        test::plantController("dc2.example.test", "127.0.0.12");
        SocketPair pair;
        ScriptedADBinding binding("example.test", "dc1.example.test");
        binding.serveOn(pair.fds[0]);
        binding.plan("dc1.example.test", {{Outcome::Ldap, LDAP_SERVER_DOWN}});
        binding.plan("dc2.example.test", {{Outcome::Ldap, LDAP_TIMEOUT}});
        try {
            binding.search("(cn=x)", "DC=example,DC=test", nullptr, false, false);
            ADD_FAILURE() << "no exception";
        } catch (const LDAPException& e) {
            EXPECT_EQ(e.rc(), LDAP_CONNECT_ERROR);
            EXPECT_STREQ(e.what(), "reconnect failed");
        }
        EXPECT_FALSE(pair.pending());
        EXPECT_FALSE(binding.isConnected());
    });
}

TEST(ADBindingOps, PagedSearchDoesNotReconnect)
{
    test::runInChild([] {
        test::seedNetworkState("");
        ScriptedADBinding binding("example.test", "dc1.example.test");
        EXPECT_THROW(binding.pagedSearch(10, "(cn=x)", "DC=example,DC=test", nullptr, false), LDAPException);
        EXPECT_TRUE(binding.attempts.empty());
    });
}

// Every write on a controller whose ping reply lacks the writable bit fails
// before anything is sent; the binding stays where it is.
TEST(ADBindingOps, WritesOnAReadOnlyControllerSendNothing)
{
    const std::map<std::string, std::function<void(ADBinding&, ADObject)>> writes = {
        {"add", [](ADBinding& b, ADObject e) { b.add(e); }},
        {"rename", [](ADBinding& b, ADObject e) { b.rename(e, "CN=y"); }},
        {"update", [](ADBinding& b, ADObject e) { b.update(e, 0); }},
        {"remove", [](ADBinding& b, ADObject e) { b.remove(e, true); }},
        {"move", [](ADBinding& b, ADObject e) { b.move(e, "OU=z,DC=example,DC=test"); }},
    };
    for (const auto& [name, write] : writes) {
        test::runInChild([&] {
            test::seedNetworkState("");
            test::plantController("dc1.example.test", "127.0.0.11", 0x0FD);
            SocketPair pair;
            ScriptedADBinding binding("example.test", "dc1.example.test");
            binding.serveOn(pair.fds[0]);
            ADObject entry{std::string(kEntryDN)};
            entry["description"] = "changed";
            try {
                write(binding, entry);
                ADD_FAILURE() << name << ": no exception";
            } catch (const LDAPException& e) {
                EXPECT_EQ(e.rc(), 0) << name;
                EXPECT_STREQ(e.what(), "The DC dc1.example.test is not writable") << name;
            }
            EXPECT_FALSE(pair.pending()) << name;
            EXPECT_TRUE(binding.isConnected()) << name;
            EXPECT_EQ(binding.getServer(), "dc1.example.test");
            EXPECT_EQ(binding.attempts.size(), 1u) << name;
        });
    }
}

TEST(ADBindingOps, NotWritableTextIsCut)
{
    test::runInChild([] {
        test::seedNetworkState("");
        const std::string server(600, 'a');
        ScriptedADBinding binding("example.test", server);
        binding.writable = false;
        try {
            binding.remove(ADObject(std::string(kEntryDN)), false);
            ADD_FAILURE() << "no exception";
        } catch (const LDAPException& e) {
            EXPECT_EQ(std::string(e.what()), ("The DC " + server).substr(0, 511));
        }
    });
}

TEST(ADBindingOps, WriteOnAWritableControllerIsSent)
{
    test::runInChild([] {
        test::seedNetworkState("");
        SocketPair pair;
        ScriptedADBinding binding("example.test", "dc1.example.test");
        binding.serveOn(pair.fds[0]);
        binding.writable = true;
        std::string request;
        std::thread server = answerOnce(pair.fds[1], request, deleted);
        EXPECT_NO_THROW(binding.remove(ADObject(std::string(kEntryDN)), false));
        server.join();
        ASSERT_GE(request.size(), 8u);
        EXPECT_EQ(static_cast<unsigned char>(request[5]), 0x4a) << "a DelRequest (30 len 02 01 id 4a)";
        EXPECT_NE(request.find(kEntryDN), std::string::npos);
    });
}

// A directory in memory behind the binding's own search, remove and
// update: removeSubtree's passes without a server.
class TreeBinding : public ScriptedADBinding {
public:
    TreeBinding() : ScriptedADBinding("example.test", "dc1.example.test") {}

    // Entries in the order a search returns them; uac < 0: no value.
    void plant(const std::string& dn, int uac = -1)
    {
        m_order.push_back(dn);
        m_uac[dn] = uac;
    }
    // Entries that refuse deletion with 66 every time (a child the caller
    // cannot see).
    std::set<std::string> refused;
    // Whether a remove with the result code was asked to fail.
    std::map<std::string, int> failing;

    int searches = 0;
    std::vector<std::string> removed;
    std::vector<std::string> updates;

    using ScriptedADBinding::search;
    ADObjectList search(const std::string&, const std::string& base, AttrList, int, int, bool, bool) override
    {
        // Passes that change nothing would repeat for ever.
        if (++searches > 20)
            throw std::runtime_error("removeSubtree never ends");
        ADObjectList list;
        for (const std::string& dn : m_order) {
            if (dn.size() >= base.size() && dn.compare(dn.size() - base.size(), base.size(), base) == 0) {
                ADObject e{dn};
                if (m_uac[dn] >= 0)
                    e["userAccountControl"].add(std::to_string(m_uac[dn]));
                list->push_back(e);
            }
        }
        return list;
    }
    void remove(ADObject entry, bool) override
    {
        const std::string dn = getStringAttr(entry, "_dn", "");
        if (const auto f = failing.find(dn); f != failing.end())
            throw LDAPException(__FILE__, __LINE__, "refused " + dn, f->second);
        for (const std::string& other : m_order) {
            if (other != dn && other.size() > dn.size() && other.compare(other.size() - dn.size(), dn.size(), dn) == 0)
                throw LDAPException(__FILE__, __LINE__, "not a leaf " + dn, LDAP_NOT_ALLOWED_ON_NONLEAF);
        }
        if (refused.count(dn) != 0)
            throw LDAPException(__FILE__, __LINE__, "not a leaf " + dn, LDAP_NOT_ALLOWED_ON_NONLEAF);
        removed.push_back(dn);
        m_order.erase(std::find(m_order.begin(), m_order.end(), dn));
    }
    void update(ADObject entry, int operation) override
    {
        std::string text = getStringAttr(entry, "_dn", "") + " op " + std::to_string(operation);
        for (const auto& [name, attribute] : entry.attributes()) {
            if (attribute.m_dirty && name.rfind('_', 0) != 0)
                text += " " + name + "=" + static_cast<std::string>(attribute);
        }
        updates.push_back(text);
    }

private:
    std::vector<std::string> m_order;
    std::map<std::string, int> m_uac;
};

constexpr const char* kBase = "OU=base,DC=example,DC=test";
const std::string kMiddle = std::string("OU=mid,") + kBase;
const std::string kLeaf = "CN=leaf," + kMiddle;
const std::string kOther = std::string("CN=other,") + kBase;

std::string outcome(const std::function<void()>& call)
{
    try {
        call();
        return "ok";
    } catch (const VEXOException& e) {
        return std::to_string(e.rc()) + " " + e.what();
    }
}

TEST(ADBindingRemoveSubtree, Passes)
{
    struct Row {
        const char* name;
        std::function<void(TreeBinding&)> setup;
        bool disableBase;
        std::string result;
        int searches;
        std::vector<std::string> removed;
        std::vector<std::string> updates;
    };
    const std::string disabled = std::string(kBase) + " op -1 userAccountControl=514";
    const std::vector<Row> rows = {
        {"a leaf base stays", [](TreeBinding& t) { t.plant(kBase, 512); }, false, "ok", 1, {}, {}},
        {"a child before its own child waits a pass",
         [](TreeBinding& t) {
             t.plant(kBase);
             t.plant(kMiddle);
             t.plant(kLeaf);
             t.plant(kOther);
         },
         false, "ok", 2, {kLeaf, kOther, kMiddle}, {}},
        {"a pass without progress ends with 66",
         [](TreeBinding& t) {
             t.plant(kBase);
             t.plant(kMiddle);
             t.plant(kLeaf);
             t.refused.insert(kLeaf);
         },
         false, "66 not a leaf " + kLeaf, 1, {}, {}},
        {"progress first, then no progress",
         [](TreeBinding& t) {
             t.plant(kBase);
             t.plant(kOther);
             t.plant(kMiddle);
             t.plant(kLeaf);
             t.refused.insert(kLeaf);
         },
         false, "66 not a leaf " + kLeaf, 2, {kOther}, {}},
        {"another failure ends it at once",
         [](TreeBinding& t) {
             t.plant(kBase);
             t.plant(kOther);
             t.plant(kMiddle);
             t.failing[kMiddle] = LDAP_INSUFFICIENT_ACCESS;
         },
         false, "50 refused " + kMiddle, 1, {kOther}, {}},
        {"the base alone is disabled", [](TreeBinding& t) { t.plant(kBase, 512); }, true, "ok", 1, {}, {disabled}},
        {"a disabled base gets nothing", [](TreeBinding& t) { t.plant(kBase, 514); }, true, "ok", 1, {}, {}},
        {"the base waits for its children",
         [](TreeBinding& t) {
             t.plant(kBase, 512);
             t.plant(kOther);
         },
         true, "ok", 2, {kOther}, {disabled}},
        {"a base without the value", [](TreeBinding& t) { t.plant(kBase); }, true,
         "1 ADAttribute 'userAccountControl' is empty", 1, {}, {}},
    };
    for (const Row& row : rows) {
        test::runInChild([&] {
            test::seedNetworkState("");
            TreeBinding tree;
            row.setup(tree);
            ADObject base{std::string(kBase)};
            base["objectClass"].add("organizationalUnit");
            EXPECT_EQ(outcome([&] { tree.removeSubtree(base, row.disableBase); }), row.result) << row.name;
            EXPECT_EQ(tree.searches, row.searches) << row.name;
            EXPECT_EQ(tree.removed, row.removed) << row.name;
            EXPECT_EQ(tree.updates, row.updates) << row.name;
            EXPECT_TRUE(tree.attempts.empty()) << "the scripted operations never connect";
        });
    }
}

// Below a computer object the machine account deletes; when its
// credentials cannot be had, nothing is searched or deleted and the
// caller's binding is left as it was.
TEST(ADBindingRemoveSubtree, ComputerWithoutMachineCredentials)
{
    test::runInChild([] {
        test::seedNetworkState("agentrix.krb5.keytab: /nonexistent/krb5.keytab\nkset.domain: example.test\n"
                               "kset.prew2k.host: member1\n");
        TreeBinding tree;
        tree.plant(kBase);
        tree.plant(kOther);
        ADObject base{std::string(kBase)};
        base["objectClass"].add("top");
        base["objectClass"].add("computer");
        EXPECT_THROW(tree.removeSubtree(base, false), IOException) << "the keytab cannot be read";
        EXPECT_EQ(tree.searches, 0);
        EXPECT_TRUE(tree.removed.empty());
        EXPECT_EQ(tree.getCacheName(), "FILE:/nonexistent/adbinding-test-cache");
    });
}

}  // namespace
}  // namespace vexo
