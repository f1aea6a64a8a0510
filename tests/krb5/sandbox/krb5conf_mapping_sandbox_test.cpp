// The administrator's domain_realm mapping file at its fixed path, read
// through the secure open (the file must be root's).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>

#include "krb5/krb5conf_data.h"
#include "runtime/properties.h"
#include "tests/runtime/record_capture.h"
#include "tests/support/sandbox.h"

namespace {

using vexo::Krb5ConfData;
using vexo::updateDomainRealm;
using vexo::updateDomainRealmFromReg;
using vexo::test::RecordCapture;
using vexo::test::Sandbox;
using Mappings = std::map<std::string, std::string>;

const char KRB5CONF_CHANNEL[] = "base.kerberos.krb5conf";
const char MAPPING[] = "/etc/tolvenor/domain_realm";

TEST(Krb5ConfMappingSandbox, LinesAddMappings)
{
    const std::string content =
        "EXAMPLE.COM=host1.example.com;.example.com\n"
        "\n"
        "no equals sign here\n"
        "TRAILING.COM=\n"
        "other.com=host1.example.com;;Host2.Example.com \r\n"
        " spaced.com =\thost3.example.com\t\n"
        "BAD.COM=evil.test}\n";
    Sandbox().seed(MAPPING, content).run([] {
        RecordCapture capture(KRB5CONF_CHANNEL);
        Krb5ConfData data;
        updateDomainRealmFromReg(data);
        EXPECT_EQ(data.domainRealms, (Mappings{{".example.com", "EXAMPLE.COM"},
                                               {"host1.example.com", "OTHER.COM"},
                                               {"host2.example.com", "OTHER.COM"},
                                               {"host3.example.com", " SPACED.COM "}}));
        EXPECT_TRUE(data.realmServers.empty());
        EXPECT_EQ(RecordCapture::count("realm name other.com="), 3u);
        // The empty piece between the two ";" is logged too.
        const auto pieces = RecordCapture::matching("realm name other.com=");
        EXPECT_EQ(std::count_if(pieces.begin(), pieces.end(),
                                [](const std::string& r) {
                                    const std::string tail = r.substr(r.find("realm name other.com=") + 21);
                                    return tail.find_first_not_of("\n") == std::string::npos;
                                }),
                  1)
            << ::testing::PrintToString(pieces);
        EXPECT_EQ(RecordCapture::count("realm name TRAILING.COM"), 0u);
        EXPECT_EQ(RecordCapture::count("Skipping invalid name for krb5.conf: evil.test}"), 1u);
    });
}

TEST(Krb5ConfMappingSandbox, ConfiguredPathThenAltUpnSuffixes)
{
    Sandbox().seed("/etc/mapping", "A.COM=shared.example.com\n").run([] {
        vexo::Props().put("gp.mappers.domain_realm.file", "/etc/mapping");
        RecordCapture capture(KRB5CONF_CHANNEL);
        Krb5ConfData data;
        const vexo::AltUpnMap altUpn{{"b.com", {"Shared.Example.com", "upn.b.com", "evil.test\n[plugins]"}}};
        updateDomainRealm(data, &altUpn);
        EXPECT_EQ(data.domainRealms, (Mappings{{"shared.example.com", "B.COM"}, {"upn.b.com", "B.COM"}}));
        EXPECT_EQ(RecordCapture::count("Adding to krb5.conf [domain_realm] section with info from ALTUPN..."), 1u);
        EXPECT_EQ(RecordCapture::count("Now adding: realm name b.com="), 3u);
        EXPECT_EQ(RecordCapture::count("Skipping invalid name for krb5.conf: evil.test\\x0A[plugins]"), 1u);
        // No map: nothing, not even the DEBUG line.
        RecordCapture again(KRB5CONF_CHANNEL);
        Krb5ConfData none;
        vexo::updateDomainRealmFromAltupn(none, nullptr);
        EXPECT_TRUE(none.domainRealms.empty());
        EXPECT_EQ(RecordCapture::count("ALTUPN"), 0u);
    });
}

// Each refusal of the secure open has its level and text; nothing is added.
TEST(Krb5ConfMappingSandbox, RefusedFilesAddNothing)
{
    struct Case {
        const char* what;
        int level;  // -1: no record
        std::string text;
    } cases[] = {
        {"foreign owner", vexo::Logger::WARN,
         "domain_realm file [/etc/tolvenor/domain_realm] is not owned by root. Skip reading. Please change its owner "
         "to root to enhance security."},
        {"world writable", vexo::Logger::WARN,
         "domain_realm file [/etc/tolvenor/domain_realm] is world writable. Skip reading. Please ensure the file is "
         "not world writable to enhance security."},
        {"symlink", vexo::Logger::INFO,
         "domain_realm file [/etc/tolvenor/domain_realm] is symlink. Skip reading. Please ensure the file is not "
         "symlink"},
        {"hard link", vexo::Logger::INFO,
         "domain_realm [/etc/tolvenor/domain_realm] has more than one hardlinks. Skip reading. Please ensure the file "
         "has only one hardlink"},
        {"fifo", vexo::Logger::INFO,
         "domain_realm [/etc/tolvenor/domain_realm] is not a regular file. Skip reading. Please ensure the file is a "
         "regular file."},
        {"missing", -1, ""},
    };
    for (const auto& c : cases) {
        Sandbox().seed("/etc/tolvenor/real", "EXAMPLE.COM=host.example.com\n").run([&c] {
            const std::string what = c.what;
            if (what == "foreign owner") {
                ASSERT_EQ(rename("/etc/tolvenor/real", MAPPING), 0);
                ASSERT_EQ(chown(MAPPING, 1000, 1000), 0);
            } else if (what == "world writable") {
                ASSERT_EQ(rename("/etc/tolvenor/real", MAPPING), 0);
                ASSERT_EQ(chmod(MAPPING, 0666), 0);
            } else if (what == "symlink") {
                ASSERT_EQ(symlink("/etc/tolvenor/real", MAPPING), 0);
            } else if (what == "hard link") {
                ASSERT_EQ(link("/etc/tolvenor/real", MAPPING), 0);
            } else if (what == "fifo") {
                ASSERT_EQ(mkfifo(MAPPING, 0644), 0);
            }
            RecordCapture capture(KRB5CONF_CHANNEL, vexo::Logger::TRACE);
            Krb5ConfData data;
            updateDomainRealmFromReg(data);
            EXPECT_TRUE(data.domainRealms.empty()) << what;
            const auto records = RecordCapture::matching(KRB5CONF_CHANNEL);
            if (c.level < 0) {
                EXPECT_TRUE(records.empty()) << what << ": " << (records.empty() ? "" : records[0] + " / " + records.back());
                return;
            }
            ASSERT_EQ(records.size(), 1u) << what << ": " << records.at(0) << " / " << records.back();
            EXPECT_NE(records[0].find(c.text), std::string::npos) << records[0];
            const char* levelName = c.level == vexo::Logger::WARN ? "WARN" : "INFO";
            EXPECT_NE(records[0].find(levelName), std::string::npos) << records[0];
        });
    }
}

}  // namespace
