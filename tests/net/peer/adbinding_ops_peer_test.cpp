// ADBinding's directory operations against the lab's dc1: a write refused
// before anything is sent when the controller is known not to be writable,
// a read that meets a reset and the reconnection of the next one, and a
// tree delete. Each body runs in a child (fresh network state and
// settings); the administrator's cache is made once for the suite.
#include "binding/adbinding.h"

#include "discovery/dcinfo.h"
#include "discovery/netstate.h"
#include "runtime/mutex.h"
#include "runtime/properties.h"
#include "runtime/ulkexcept.h"
#include "tests/net/peer/adbinding_peer_support.h"
#include "tests/net/peer/peer_lab.h"
#include "tests/support/child.h"
#include "tests/support/lab.h"
#include "tests/support/netenv.h"
#include "tests/support/source_dir.h"
#include "tests/support/tshark.h"

#include <gtest/gtest.h>

#include <ldap.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <memory>
#include <set>
#include <string>

namespace {

using vexo::test::AdminCache;
using vexo::test::hexOf;
using vexo::test::Lab;

constexpr const char* kDomainDN = "DC=vexolab,DC=test";

// In a child: the network state, the DNS cache and the settings start
// afresh; time-outs short enough for a connection that goes silent.
void freshStateForSilentConnection()
{
    vexo::test::freshNetworkState();
    vexo::Props().put("agentrix.ldap.socket.timeout", "2");
}

// The client's segments to port 389 that carry data, payloads in hex.
std::vector<std::string> clientPayloads(vexo::test::TsharkCapture& capture)
{
    std::vector<std::string> out;
    for (const auto& row : capture.fields({"tcp.payload"}, "tcp.dstport == 389 && tcp.len > 0")) {
        std::string payload = row.empty() ? "" : row[0];
        payload.erase(std::remove(payload.begin(), payload.end(), ':'), payload.end());
        out.push_back(payload);
    }
    return out;
}

class ADBindingOpsPeer : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_lab = std::make_unique<Lab>(Lab::fromEnvironment());
        s_admin = std::make_unique<AdminCache>(*s_lab);
    }
    static void TearDownTestSuite()
    {
        s_admin.reset();
        s_lab.reset();
    }
    void SetUp() override { ASSERT_TRUE(s_admin->ok()) << s_admin->output(); }

    const Lab& lab() const { return *s_lab; }
    const AdminCache& admin() const { return *s_admin; }
    std::unique_ptr<ADBinding> connected() const
    {
        auto binding = std::make_unique<ADBinding>(lab().domain().c_str(), admin().name().c_str(), false, nullptr,
                                                   "", nullptr);
        binding->connect(lab().dcName(), "", true);
        return binding;
    }

    static std::unique_ptr<Lab> s_lab;
    static std::unique_ptr<AdminCache> s_admin;
};

std::unique_ptr<Lab> ADBindingOpsPeer::s_lab;
std::unique_ptr<AdminCache> ADBindingOpsPeer::s_admin;

// The network state holds dc1 without the writable flag: the update is
// refused and nothing of it reaches the wire (integrity only, so requests
// are readable inside their wrap tokens).
TEST_F(ADBindingOpsPeer, WriteToAControllerNotWritableSendsNothing)
{
    vexo::test::runInChild([&] {
        freshStateForSilentConnection();
        vexo::Props().put("agentrix.ldap.packet.encrypt", "SIGNONLY");
        const std::unique_ptr<ADBinding> binding = connected();
        auto record = std::make_shared<vexo::DCInfo>();
        if (const vexo::DCInfoPtr known = vexo::NetworkState::getDCInfo(lab().dcName(), false))
            *record = *known;
        record->name = lab().dcName();
        record->address = lab().dcIp();
        record->domain = lab().domain();
        record->up = true;
        record->pinged = ::time(nullptr);
        record->flags = (record->flags | vexo::DCInfo::FLAG_LDAP) & ~vexo::DCInfo::FLAG_WRITABLE;
        {
            vexo::Lock guard(vexo::NetworkState::stateLock);
            vexo::UpdateDCInfo(record);
        }

        vexo::test::TsharkCapture capture("tcp port 389 and host " + lab().dcIp(), "lab0");
        const std::string marker = "vx-not-sent-" + std::to_string(::getpid());
        vexo::ADObject change(std::string("CN=labuser,CN=Users,") + kDomainDN);
        change["description"] = marker;
        try {
            binding->update(change, LDAP_MOD_REPLACE);
            ADD_FAILURE() << "updated";
        } catch (const LDAPException& e) {
            EXPECT_STREQ(e.what(), "The DC dc1.vexolab.test is not writable");
            EXPECT_EQ(e.rc(), 0);
        }
        // A read afterwards shows that the capture sees the requests.
        const std::string readMarker = "vxReadMarker";
        const char* const attrs[] = {readMarker.c_str(), nullptr};
        binding->fetch(kDomainDN, attrs, "(objectclass=*)", false);
        const auto payloads = clientPayloads(capture);
        bool readSeen = false;
        for (const std::string& payload : payloads) {
            EXPECT_EQ(payload.find(hexOf(marker)), std::string::npos) << payload;
            readSeen = readSeen || payload.find(hexOf(readMarker)) != std::string::npos;
        }
        EXPECT_TRUE(readSeen) << payloads.size() << " client segments";
        EXPECT_EQ(payloads.size(), 1u);
    });
}

// The connection is reset under a read: -1. Once the rule is gone the next
// read connects again (one new SYN) and succeeds.
TEST_F(ADBindingOpsPeer, ReadAfterAResetReconnects)
{
    vexo::test::runInChild([&] {
        freshStateForSilentConnection();
        const std::unique_ptr<ADBinding> binding = connected();
        const char* const attrs[] = {"objectGUID", nullptr};
        vexo::test::TsharkCapture capture("tcp port 389 and host " + lab().dcIp(), "lab0");
        {
            vexo::test::ResetRule rule(lab().dcIp(), 389);
            try {
                binding->fetch(kDomainDN, attrs, "(objectclass=*)", false);
                ADD_FAILURE() << "read through the reset";
            } catch (const LDAPException& e) {
                EXPECT_EQ(e.rc(), LDAP_SERVER_DOWN) << e.what();
            }
        }
        const vexo::ADObject root = binding->fetch(kDomainDN, attrs, "(objectclass=*)", false);
        EXPECT_TRUE(root);
        EXPECT_EQ(binding->getServer(), lab().dcName());
        const auto syns = capture.fields({"tcp.srcport"}, "tcp.flags.syn == 1 && tcp.flags.ack == 0");
        EXPECT_EQ(syns.size(), 1u);
    });
}

// A tree delete takes an OU with two levels below it.
TEST_F(ADBindingOpsPeer, TreeDeleteRemovesNestedEntries)
{
    const std::string top = "OU=vxtree" + std::to_string(::getpid()) + "," + kDomainDN;
    const std::string ldif = "dn: " + top + "\nobjectClass: organizationalUnit\n\n" +  //
                             "dn: OU=mid," + top + "\nobjectClass: organizationalUnit\n\n" +
                             "dn: OU=leaf,OU=mid," + top + "\nobjectClass: organizationalUnit\n\n" +
                             "dn: CN=contact,OU=mid," + top + "\nobjectClass: contact\n";
    const std::string uri = " -H ldap://" + lab().dcName();
    std::string out;
    ASSERT_EQ(admin().run("printf '%s' '" + ldif + "' | ldapadd -Q -Y GSSAPI" + uri, &out), 0) << out;
    vexo::test::runInChild([&] {
        freshStateForSilentConnection();
        const std::unique_ptr<ADBinding> binding = connected();
        binding->remove(vexo::ADObject(top), true);
    });
    out.clear();
    const int found =
        admin().run("ldapsearch -LLL -Q -Y GSSAPI -N" + uri + " -b '" + top + "' '(objectclass=*)' dn", &out);
    EXPECT_EQ(found, LDAP_NO_SUCH_OBJECT) << out;
    EXPECT_EQ(out.find("dn: "), std::string::npos) << out;
    if (found != LDAP_NO_SUCH_OBJECT) {
        std::string ignored;
        admin().run("ldapdelete -Q -Y GSSAPI -r" + uri + " '" + top + "'", &ignored);
    }
}

// A search with the paged flag over more entries than one page of 1000:
// every entry comes back, not the first page alone. The contacts go in
// through the controller's own database in one transaction.
TEST_F(ADBindingOpsPeer, PagedFlagReturnsEveryPage)
{
    constexpr int kContacts = 1234;
    const std::string ou = "vxpaged" + std::to_string(::getpid());
    vexo::test::ScratchDir dir("adbinding-paged");
    const std::string description = dir.path() + "/description";
    std::ofstream(description) << "paged\n";
    const std::string bulk = "env -i PATH=/usr/bin:/bin LANG=C.UTF-8 /usr/bin/python3 " + vexo::test::sourceDir() +
                             "/tests/net/peer/bulk_contacts.py " + lab().dir() + "/dc/etc/smb.conf ";
    std::string out;
    ASSERT_EQ(vexo::test::shell(bulk + "add " + ou + " " + std::to_string(kContacts) + " " + description, &out), 0)
        << out;
    vexo::test::runInChild([&] {
        freshStateForSilentConnection();
        const std::unique_ptr<ADBinding> binding = connected();
        const char* attrs[] = {"cn", nullptr};
        const vexo::ADObjectList found = binding->search("(objectClass=contact)", "OU=" + ou + "," + kDomainDN, attrs,
                                                         LDAP_SCOPE_ONELEVEL, 0, false, true);
        std::set<std::string> names;
        for (vexo::ADObject contact : *found)
            names.insert(vexo::getStringAttr(contact, "cn", ""));
        EXPECT_EQ(found->size(), static_cast<size_t>(kContacts));
        EXPECT_EQ(names.size(), static_cast<size_t>(kContacts));
        EXPECT_EQ(names.count("contact-0"), 1u);
        EXPECT_EQ(names.count("contact-" + std::to_string(kContacts - 1)), 1u);
    });
    EXPECT_EQ(vexo::test::shell(bulk + "remove " + ou, &out), 0) << out;
}

}  // namespace
