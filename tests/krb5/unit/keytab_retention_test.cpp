// Keytab retention: which entries of a list of names stay, their removal
// through a temporary copy, and the name match; results read back with
// klist against a keytab written with exactly the expected entries.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "krb5/kerb_wrap.h"
#include "krb5/krb5keytab.h"
#include "runtime/properties.h"
#include "runtime/ulkexcept.h"
#include "tests/krb5/unit/keytab_fixture.h"
#include "tests/krb5/unit/krb5_test_env.h"
#include "tests/runtime/record_capture.h"
#include "tests/support/child.h"

namespace {

using vexo::KerberosContext;
using vexo::KerberosKeytab;
using vexo::test::FixtureEntry;
using vexo::test::Krb5Conf;
using vexo::test::RecordCapture;
using vexo::test::runInChild;

using vexo::test::CLOSED_KDC_CONF;

const std::string RETENTION_K32(32, '\x31');
const std::string RETENTION_K16(16, '\x32');

FixtureEntry e(const char* principal, uint32_t ts, uint32_t kvno, int type = 18)
{
    return {principal, ts, kvno, type, type == 18 ? RETENTION_K32 : RETENTION_K16};
}

TEST(KeytabRetention, EdgeCases)
{
    const std::vector<FixtureEntry> fiveToEight = {
        e("host/h1@VEXOLAB.TEST", 1000, 5), e("host/h1@VEXOLAB.TEST", 1000, 5, 17),
        e("host/h1@VEXOLAB.TEST", 2000, 6), e("host/h1@VEXOLAB.TEST", 3000, 7),
        e("host/h1@VEXOLAB.TEST", 4000, 8), e("host/h2@VEXOLAB.TEST", 500, 2),
    };
    struct Case {
        const char* what;
        std::vector<FixtureEntry> before;
        std::vector<std::string> names;
        unsigned int keep;
        std::vector<FixtureEntry> after;
        const char* deletingLine;  // null: no removal
        size_t keepingLines;
    } cases[] = {
        {"kvnos 5-8, keep 3", fiveToEight, {"host/h1"}, 3,
         {e("host/h1@VEXOLAB.TEST", 2000, 6), e("host/h1@VEXOLAB.TEST", 3000, 7), e("host/h1@VEXOLAB.TEST", 4000, 8),
          e("host/h2@VEXOLAB.TEST", 500, 2)},
         "Deleting 1 kvno(s)", 3},
        {"kvnos 5-8, keep 4", fiveToEight, {"host/h1"}, 4, fiveToEight, nullptr, 0},
        {"keep 0 leaves another principal", fiveToEight, {"host/h1"}, 0, {e("host/h2@VEXOLAB.TEST", 500, 2)},
         "Deleting 4 kvno(s)", 0},
        {"a kvno-1 entry keeps only the newest",
         {e("host/h1@VEXOLAB.TEST", 500, 1), e("host/h1@VEXOLAB.TEST", 1000, 2), e("host/h1@VEXOLAB.TEST", 2000, 3),
          e("host/h1@VEXOLAB.TEST", 2000, 3, 23)},
         {"host/h1"}, 3, {e("host/h1@VEXOLAB.TEST", 2000, 3), e("host/h1@VEXOLAB.TEST", 2000, 3, 23)},
         "Deleting 2 kvno(s)", 1},
        {"kvno 6 at t0 and t1, 7 at t2, 8 at t3, keep 2",
         {e("host/h1@VEXOLAB.TEST", 1000, 6), e("host/h1@VEXOLAB.TEST", 2000, 6), e("host/h1@VEXOLAB.TEST", 3000, 7),
          e("host/h1@VEXOLAB.TEST", 4000, 8)},
         {"host/h1"}, 2,
         {e("host/h1@VEXOLAB.TEST", 2000, 6), e("host/h1@VEXOLAB.TEST", 3000, 7), e("host/h1@VEXOLAB.TEST", 4000, 8)},
         "Deleting 1 kvno(s)", 3},
        {"case and realm ignored, a full SPN matches exactly",
         {e("host/H1@OTHER.TEST", 1000, 3), e("host/h1x@VEXOLAB.TEST", 1000, 3), e("h1$@VEXOLAB.TEST", 1000, 3)},
         {"host/h1@VEXOLAB.TEST"}, 0, {e("host/h1x@VEXOLAB.TEST", 1000, 3), e("h1$@VEXOLAB.TEST", 1000, 3)},
         "Deleting 1 kvno(s)", 0},
        {"a service class matches all its SPNs, an account name itself",
         {e("host/H1@OTHER.TEST", 1000, 3), e("host/h1x@VEXOLAB.TEST", 1000, 4), e("h1$@VEXOLAB.TEST", 1000, 5),
          e("nfs/h1@VEXOLAB.TEST", 1000, 6)},
         {"host", "H1$"}, 0, {e("nfs/h1@VEXOLAB.TEST", 1000, 6)}, "Deleting 3 kvno(s)", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        runInChild([&] {
            Krb5Conf conf(CLOSED_KDC_CONF);
            KerberosContext ctx;
            const std::string path = conf.dir() + "/kt";
            const std::string expected = conf.dir() + "/expected";
            vexo::test::writeKeytab(path, c.before);
            vexo::test::writeKeytab(expected, c.after);
            const std::string bytes = vexo::test::fileBytes(path);
            {
                RecordCapture capture("base.kerberos.keytab");
                {
                    KerberosKeytab kt(ctx.get(), "WRFILE:" + path);
                    vexo::cleanKrb5Keytab(ctx.get(), c.names, c.keep, kt);
                }
                EXPECT_EQ(RecordCapture::count("Keeping "), c.keepingLines);
                if (c.deletingLine != nullptr) {
                    EXPECT_EQ(RecordCapture::count(c.deletingLine), 1u);
                } else {
                    EXPECT_EQ(RecordCapture::count("kvno(s)"), 0u);
                    EXPECT_EQ(vexo::test::fileBytes(path), bytes);
                }
            }
            const std::string listing = vexo::test::klistListing(path);
            EXPECT_EQ(listing, vexo::test::klistListing(expected));
            // Two heading lines, then one line per entry.
            EXPECT_EQ(std::count(listing.begin(), listing.end(), '\n'), static_cast<long>(c.after.size() + 2))
                << listing;
            EXPECT_EQ(vexo::test::dirEntryCount(conf.dir()), 3u);  // krb5.conf, kt, expected
        });
    }
}

TEST(KeytabRetention, EntryAlreadyGoneIsCounted)
{
    runInChild([] {
        Krb5Conf conf(CLOSED_KDC_CONF);
        KerberosContext ctx;
        const std::string path = conf.dir() + "/kt";
        const std::string other = conf.dir() + "/other";
        vexo::test::writeKeytab(path, {e("host/h1@VEXOLAB.TEST", 1000, 3), e("host/h2@VEXOLAB.TEST", 1000, 3)});
        vexo::test::writeKeytab(other, {e("host/h9@VEXOLAB.TEST", 1000, 3)});
        vexo::KeytabDeleteList list;
        {
            KerberosKeytab source(ctx.get(), "WRFILE:" + other);
            vexo::buildDeleteList(ctx.get(), source, {"host/h9"}, {}, list);
        }
        {
            KerberosKeytab kt(ctx.get(), "WRFILE:" + path);
            vexo::buildDeleteList(ctx.get(), kt, {"host/h1"}, {}, list);
            ASSERT_EQ(list.size(), 2u);
            EXPECT_EQ(vexo::DeleteKeytabEntries(ctx.get(), kt, list), 2u);
            EXPECT_TRUE(list.empty());
        }
        const std::string expected = conf.dir() + "/expected";
        vexo::test::writeKeytab(expected, {e("host/h2@VEXOLAB.TEST", 1000, 3)});
        EXPECT_EQ(vexo::test::klistListing(path), vexo::test::klistListing(expected));
    });
}

TEST(KeytabRetention, WrappersRemoveEveryEntryOfTheNames)
{
    runInChild([] {
        Krb5Conf conf(CLOSED_KDC_CONF);
        KerberosContext ctx;
        const std::string path = conf.dir() + "/kt";
        const std::vector<FixtureEntry> start = {e("host/h1@VEXOLAB.TEST", 1000, 3), e("host/h1@VEXOLAB.TEST", 2000, 4),
                                                 e("nfs/h1@VEXOLAB.TEST", 1000, 3), e("h1$@VEXOLAB.TEST", 1000, 4)};
        vexo::test::writeKeytab(path, start);
        EXPECT_EQ(vexo::DeleteKeytabSpnEntries(ctx.get(), {"host/h1"}, path), 2u);
        vexo::Props().put("agentrix.krb5.keytab", path);
        vexo::cleanKrb5KeytabSpns(ctx.get(), {"h1$"});
        const std::string expected = conf.dir() + "/expected";
        vexo::test::writeKeytab(expected, {e("nfs/h1@VEXOLAB.TEST", 1000, 3)});
        EXPECT_EQ(vexo::test::klistListing(path), vexo::test::klistListing(expected));
    });
}

TEST(KeytabRetention, UnparsableNamesNeverMatch)
{
    runInChild([] {
        Krb5Conf conf(CLOSED_KDC_CONF);
        KerberosContext ctx;
        krb5_principal p = nullptr;
        ASSERT_EQ(krb5_parse_name(ctx.get(), "HOST/h1.Vexolab.Test@VEXOLAB.TEST", &p), 0);
        struct Case {
            std::vector<std::string> names;
            bool match;
        } cases[] = {
            {{"host/h1.vexolab.test"}, true},
            {{"host/h1.vexolab.test@OTHER"}, true},
            {{"host/h1"}, false},
            {{"host"}, true},
            {{"HO"}, true},
            {{"nfs", "host/h1.vexolab.test.x"}, false},
            {{}, false},
        };
        for (const auto& c : cases) {
            EXPECT_EQ(vexo::entryInSpnList(ctx.get(), p, c.names), c.match) << (c.names.empty() ? "" : c.names[0]);
        }
        krb5_free_principal(ctx.get(), p);
    });
}

}  // namespace
