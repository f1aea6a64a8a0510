// Writing a new password's keys under an account's SPNs and name: the
// entries and keys (checked against ktutil with the same password and
// salt), the types per name, repeated writes, key version 1, rewriting the
// newest keys, accounts the library has no type for, and the NT hash of
// the machine password.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "krb5/kerb_wrap.h"
#include "krb5/krb5keytab.h"
#include "runtime/osutil.h"
#include "runtime/properties.h"
#include "runtime/string_util.h"
#include "runtime/ulkexcept.h"
#include "tests/krb5/unit/keytab_fixture.h"
#include "tests/krb5/unit/krb5_test_env.h"
#include "tests/runtime/record_capture.h"
#include "tests/support/child.h"
#include "tests/support/run_tool.h"

namespace {

using vexo::KerberosContext;
using vexo::KerberosKeytab;
using vexo::test::FixtureEntry;
using vexo::test::klistListing;
using vexo::test::Krb5Conf;
using vexo::test::RecordCapture;
using vexo::test::runInChild;

using vexo::test::CLOSED_KDC_CONF;
const char MACHINE_PASSWORD[] = "N3w-Machine-Pw";
const char REALM[] = "VEXOLAB.TEST";

// This host's pre-Windows 2000 name, "h1", from the configuration's
// override of the stored setting (each body runs in a child of its own).
struct JoinedAsH1 {
    JoinedAsH1() { vexo::Props().put("kset.prew2k.host", "h1"); }
};

krb5_data krb5DataOf(const char* s)
{
    krb5_data d{};
    d.data = const_cast<char*>(s);
    d.length = static_cast<unsigned int>(std::string(s).size());
    return d;
}

struct Expected {
    std::string principal;  // as given to ktutil (the default realm added)
    const char* type;
};

// ktutil's keytab for the password with the salt, entries in the given order.
std::string ktutilListing(const std::string& path, const std::vector<Expected>& entries, int kvno,
                          const std::string& salt)
{
    std::string script;
    for (const auto& e : entries) {
        script += "addent -password -p " + e.principal + " -k " + std::to_string(kvno) + " -e " + e.type + " -s " +
                  salt + "\n" + MACHINE_PASSWORD + "\n";
    }
    script += "wkt " + path + "\nq\n";
    // Fed while it answers: a ktutil gone early is a status, not a SIGPIPE.
    if (vexo::test::runTool({"ktutil"}, script).exitCode != 0) {
        return "ktutil failed";
    }
    return klistListing(path, "-k -e -K");
}

std::vector<Expected> threeTypes(const std::vector<std::string>& principals)
{
    std::vector<Expected> out;
    for (const auto& p : principals) {
        for (const char* t : {"aes256-cts", "aes128-cts", "arcfour-hmac"}) {
            out.push_back({p, t});
        }
    }
    return out;
}

struct Principal {
    krb5_context context;
    krb5_principal p = nullptr;
    Principal(krb5_context ctx, const std::string& name) : context(ctx)
    {
        EXPECT_EQ(krb5_parse_name(ctx, name.c_str(), &p), 0);
    }
    ~Principal() { krb5_free_principal(context, p); }
};

std::string hostSalt()
{
    return std::string(REALM) + "hosth1.vexolab.test";
}

TEST(KeytabSpns, MachineAccountKeysUnderEverySpnAndTheName)
{
    struct Case {
        const char* what;
        std::vector<std::pair<const char*, const char*>> settings;
        std::vector<std::string> spns;
        std::vector<int> encTypes;
        // principal -> types, in the order written
        std::vector<Expected> expected;
    };
    const std::string comp = "h1$";
    const Case cases[] = {
        {"two SPNs, the product default", {}, {"host/h1", "HOST/h2"}, {}, threeTypes({"host/h1", "HOST/h2", comp})},
        {"no SPN", {}, {}, {}, threeTypes({comp})},
        {"settings without a reload are not seen: the write reads the file again",
         {{"agentrix.krb5.tkt.encryption.types", "aes256-cts"}},
         {"host/h1"},
         {},
         threeTypes({"host/h1", comp})},
        {"given types for every name", {}, {"host/h1"}, {17, 1}, {{"host/h1", "aes128-cts"}, {comp, "aes128-cts"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        runInChild([&] {
            Krb5Conf conf(CLOSED_KDC_CONF);
        JoinedAsH1 joined;
            for (const auto& [key, value] : c.settings) {
                vexo::Props().put(key, value);
            }
            KerberosContext ctx;
            const std::string path = conf.dir() + "/kt";
            const krb5_data password = krb5DataOf(MACHINE_PASSWORD);
            Principal account(ctx.get(), comp + "@" + REALM);
            RecordCapture capture("base.kerberos.keytab");
            vexo::writeKrb5Keytab(ctx.get(), &password, account.p, c.spns, comp, 5, c.encTypes, false, path,
                                  "agentrix", 0);
            EXPECT_EQ(RecordCapture::count("writeKrb5Keytab: Generating Default DES Salt: " + hostSalt()), 1u);
            EXPECT_EQ(RecordCapture::count("Number of old kvnos to keep: 3"), 1u);
            EXPECT_EQ(RecordCapture::count("krb5KeytabAddSpns: spnList is empty"), c.spns.empty() ? 1u : 0u);
            const std::string listing = klistListing(path, "-k -e -K");
            EXPECT_EQ(listing, ktutilListing(conf.dir() + "/reference", c.expected, 5, hostSalt()));

            // The same password and key version again: every entry is there.
            const std::string s = hostSalt();
            const krb5_data saltData = krb5DataOf(s.c_str());
            EXPECT_EQ(vexo::krb5KeytabAddSpns(ctx.get(), path, "agentrix", 5, comp, c.spns, c.encTypes, false,
                                              &password, &saltData, 3),
                      0);
            EXPECT_EQ(klistListing(path, "-k -e -K"), listing);
        });
    }
}

TEST(KeytabSpns, UserAccountsTakeTheirOwnDefaultSalt)
{
    runInChild([] {
        Krb5Conf conf(CLOSED_KDC_CONF);
        JoinedAsH1 joined;
        KerberosContext ctx;
        const std::string path = conf.dir() + "/kt";
        const krb5_data password = krb5DataOf(MACHINE_PASSWORD);
        Principal user(ctx.get(), "labuser@VEXOLAB.TEST");
        RecordCapture capture("base.kerberos.keytab");
        vexo::writeKrb5Keytab(ctx.get(), &password, user.p, {}, "labuser@VEXOLAB.TEST", 2, {}, false, path,
                              "labuser", 1);
        EXPECT_EQ(RecordCapture::count("writeKrb5Keytab: Generating Default DES Salt: VEXOLAB.TESTlabuser"), 1u);
        EXPECT_EQ(klistListing(path, "-k -e -K"),
                  ktutilListing(conf.dir() + "/reference", threeTypes({"labuser"}), 2, "VEXOLAB.TESTlabuser"));
    });
}

TEST(KeytabSpns, KeyVersionOneRemovesTheNamesOldKeysFirst)
{
    runInChild([] {
        Krb5Conf conf(CLOSED_KDC_CONF);
        JoinedAsH1 joined;
        KerberosContext ctx;
        const std::string path = conf.dir() + "/kt";
        const std::string comp = "h1$";
        vexo::test::writeKeytab(path, {{comp + "@VEXOLAB.TEST", 1700000000, 3, 18, std::string(32, 'a')},
                                       {"host/h1@VEXOLAB.TEST", 1700000000, 3, 18, std::string(32, 'b')},
                                       {"other@VEXOLAB.TEST", 1700000000, 3, 18, std::string(32, 'c')}});
        const krb5_data password = krb5DataOf(MACHINE_PASSWORD);
        Principal account(ctx.get(), comp + "@" + REALM);
        RecordCapture capture("base.kerberos.keytab", vexo::Logger::INFO);
        vexo::writeKrb5Keytab(ctx.get(), &password, account.p, {"host/h1"}, comp, 1, {}, false, path, "agentrix",
                              0);
        EXPECT_EQ(RecordCapture::count("Key Version is one, so only keeping latest keys in keytab"), 1u);
        const std::string listing = klistListing(path, "-k -e");
        EXPECT_NE(listing.find("   3 other@VEXOLAB.TEST"), std::string::npos) << listing;
        EXPECT_EQ(listing.find("   3 host/h1"), std::string::npos) << listing;
        EXPECT_EQ(listing.find("   3 " + comp), std::string::npos) << listing;
        EXPECT_NE(listing.find("   1 host/h1@VEXOLAB.TEST (aes256-cts-hmac-sha1-96)"), std::string::npos) << listing;
        EXPECT_NE(listing.find("   1 " + comp + "@VEXOLAB.TEST (aes256-cts-hmac-sha1-96)"), std::string::npos)
            << listing;
    });
}

TEST(KeytabSpns, OldKeyVersionsBeyondTheCountGo)
{
    runInChild([] {
        Krb5Conf conf(CLOSED_KDC_CONF);
        JoinedAsH1 joined;
        KerberosContext ctx;
        const std::string path = conf.dir() + "/kt";
        vexo::test::writeKeytab(path, {{"h1$@VEXOLAB.TEST", 1700000000, 2, 18, std::string(32, 'a')},
                                       {"h1$@VEXOLAB.TEST", 1700000100, 3, 18, std::string(32, 'b')},
                                       {"h1$@VEXOLAB.TEST", 1700000200, 4, 18, std::string(32, 'c')}});
        const krb5_data password = krb5DataOf(MACHINE_PASSWORD);
        Principal account(ctx.get(), "h1$@VEXOLAB.TEST");
        vexo::writeKrb5Keytab(ctx.get(), &password, account.p, {}, "h1$", 5, {}, false, path, "agentrix", 0);
        const std::string listing = klistListing(path, "-k");
        EXPECT_EQ(listing.find("   2 h1$"), std::string::npos) << listing;
        for (const char* kvno : {"   3 h1$", "   4 h1$", "   5 h1$"}) {
            EXPECT_NE(listing.find(kvno), std::string::npos) << listing;
        }
    });
}

TEST(KeytabSpns, WithoutPasswordTheNewestKeysAreWrittenAgain)
{
    runInChild([] {
        Krb5Conf conf(CLOSED_KDC_CONF);
        JoinedAsH1 joined;
        KerberosContext ctx;
        const std::string path = conf.dir() + "/kt";
        vexo::test::writeKeytab(path, {{"h1$@VEXOLAB.TEST", 1700000000, 3, 18, std::string(32, 'o')},
                                       {"h1$@VEXOLAB.TEST", 1700000100, 4, 18, std::string(32, 'A')},
                                       {"h1$@VEXOLAB.TEST", 1700000100, 4, 23, std::string(16, 'B')}});
        // The newest keys under a new SPN.
        EXPECT_EQ(vexo::krb5KeytabAddSpns(ctx.get(), path, "agentrix", 4, "h1$", {"nfs/h1"}, {18, 23}, false, nullptr,
                                          nullptr, 3),
                  2);
        const std::string listing = klistListing(path, "-k -e -K");
        EXPECT_NE(listing.find("   4 nfs/h1@VEXOLAB.TEST (aes256-cts-hmac-sha1-96)  (0x" +
                               vexo::hexEncode(std::string(32, 'A')) + ")"),
                  std::string::npos)
            << listing;
        EXPECT_NE(listing.find("   4 nfs/h1@VEXOLAB.TEST (DEPRECATED:arcfour-hmac)  (0x" +
                               vexo::hexEncode(std::string(16, 'B')) + ")"),
                  std::string::npos)
            << listing;

        // A type the newest keys lack: raised, and the keytab keeps its bytes.
        const std::string before = vexo::test::fileBytes(path);
        try {
            vexo::krb5KeytabAddSpns(ctx.get(), path, "agentrix", 4, "h1$", {"cifs/h1"}, {}, false, nullptr, nullptr, 3);
            ADD_FAILURE() << "no exception";
        } catch (const KerberosException& e) {
            EXPECT_EQ(std::string(e.what()), "Enctype 17 not found in keytab");
        }
        EXPECT_EQ(vexo::test::fileBytes(path), before);
        EXPECT_EQ(vexo::test::dirEntryCount(conf.dir()), 2u);  // krb5.conf and kt
    });
}

TEST(KeytabSpns, AnAccountWithoutSupportedTypeChangesNothing)
{
    runInChild([] {
        Krb5Conf conf(CLOSED_KDC_CONF);
        JoinedAsH1 joined;
        KerberosContext ctx;
        const std::string path = conf.dir() + "/kt";
        vexo::test::writeKeytab(path, {{"h1$@VEXOLAB.TEST", 1700000000, 3, 18, std::string(32, 'o')}});
        const std::string before = vexo::test::fileBytes(path);
        const krb5_data password = krb5DataOf(MACHINE_PASSWORD);
        Principal account(ctx.get(), "h1$@VEXOLAB.TEST");
        RecordCapture capture("base.kerberos.keytab");
        try {
            vexo::writeKrb5Keytab(ctx.get(), &password, account.p, {"host/h1"}, "h1$", 1, {}, true, path, "agentrix",
                                  0);
            ADD_FAILURE() << "no exception";
        } catch (const KerberosException& e) {
            EXPECT_EQ(e.rc(), static_cast<int>(KRB5_BAD_ENCTYPE));
            EXPECT_EQ(std::string(e.what()), "No encryption type for h1$ is supported by the Kerberos library");
        }
        EXPECT_EQ(vexo::test::fileBytes(path), before);
        EXPECT_EQ(vexo::test::dirEntryCount(conf.dir()), 2u);

        // Among other types, those the library lacks are passed over.
        EXPECT_EQ(vexo::krb5KeytabAddSpns(ctx.get(), path, "agentrix", 4, "h1$", {}, {3, 18, 1}, false, &password,
                                          nullptr, 3),
                  1);
        EXPECT_EQ(RecordCapture::count("Skipping enctype 3: not supported by the Kerberos library"), 1u);
        EXPECT_EQ(RecordCapture::count("Skipping enctype 1: not supported by the Kerberos library"), 1u);
    });
}

TEST(KeytabSpns, MachinePasswordNtHashWhenArcfourIsConfigured)
{
    struct Case {
        const char* types;
        bool written;
    } cases[] = {{"aes256-cts arcfour-hmac-md5", true}, {"aes256-cts aes128-cts", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.types);
        runInChild([&] {
            Krb5Conf conf(CLOSED_KDC_CONF);
            JoinedAsH1 joined;
            vexo::Props().put("agentrix.krb5.tkt.encryption.types", c.types);
            KerberosContext ctx;
            const std::string path = conf.dir() + "/kt";
            const krb5_data password = krb5DataOf(MACHINE_PASSWORD);
            RecordCapture capture("base.kerberos.keytab");
            {
                KerberosKeytab kt(ctx.get(), "WRFILE:" + path);
                krb5_keytab_entry entry{};
                EXPECT_EQ(vexo::writeMachineMd4Entry(ctx.get(), "h1$", entry, kt, 6, password), c.written);
            }
            EXPECT_EQ(RecordCapture::count("Saves MD4Hash for machine which is required by netlogon."),
                      c.written ? 1u : 0u);
            if (c.written) {
                // The NT hash is the arcfour key of the same password.
                EXPECT_EQ(klistListing(path, "-k -e -K"),
                          ktutilListing(conf.dir() + "/reference", {{"h1$", "arcfour-hmac"}}, 6, "x"));
            }
        });
    }
}

}  // namespace
