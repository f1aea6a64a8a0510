// Value lists, audit levels, user property records, passwd lines and the
// override suffix.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "lib/pelkit/client_context.h"
#include "lib/pelkit/lrpc2_table.h"
#include "lib/pelkit/value_list.h"
#include "lib/pelkit/zq_auditlevel.h"
#include "nss/nsslam.h"

namespace {

struct RulePropsDeleter {
    void operator()(PkwProps* p) const { freeProps(p); }
};
using RulePropsPtr = std::unique_ptr<PkwProps, RulePropsDeleter>;

RulePropsPtr loadRules(const std::string& text)
{
    FILE* f = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
    PkwProps* props = nullptr;
    newPropsFromStream(&props, f, 0, 0);
    fclose(f);
    return RulePropsPtr(props);
}

std::vector<std::string> items(const PkwValueList* list)
{
    std::vector<std::string> out;
    for (PkwValueItem* i = list ? list->first(list) : nullptr; i; i = list->next(list, i))
        out.push_back(i->get(i, 0));
    return out;
}

using Items = std::vector<std::string>;

struct ListCase {
    const char* value;
    Items expected;
};

class InlineList : public ::testing::TestWithParam<ListCase> {};

TEST_P(InlineList, Table)
{
    const ListCase& c = GetParam();
    RulePropsPtr props = loadRules(std::string("l: ") + c.value + "\n");
    int status = 1;
    PkwValueList* list = getValueList(props.get(), "l", nullptr, &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(items(list), c.expected) << c.value;
}

INSTANTIATE_TEST_SUITE_P(Values, InlineList,
                         ::testing::Values(ListCase{"alice, bob, carol", {"alice", "bob", "carol"}},
                                           ListCase{"a\\ b,c", {"a b", "c"}},
                                           ListCase{"\"x y\", z", {"x y", "z"}},
                                           ListCase{"a,,,b\\tc", {"a", "b", "c"}},
                                           ListCase{"'p q'", {"p q"}}, ListCase{"one", {"one"}}));

TEST(ValueList, DefaultAndCache)
{
    RulePropsPtr props = loadRules("x: 1\n");
    int status = 1;
    PkwValueList* a = getValueList(props.get(), "missing", "root,bin", &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(items(a), (Items{"root", "bin"}));
    EXPECT_EQ(a->count(a), 2);
    EXPECT_EQ(a->last(a)->get(a->last(a), 0), std::string("bin"));
    EXPECT_EQ(a->first(a)->get(a->first(a), 1), nullptr);
    EXPECT_EQ(a->first(a)->get(a->first(a), -1), nullptr);
    PkwValueList* b = getValueList(props.get(), "MISSING", "root,bin", &status);
    EXPECT_EQ(a, b);  // the same list object comes back
    EXPECT_EQ(isStringInPropertyList(props.get(), "missing", "root", "root,bin", &status), 1);
    EXPECT_EQ(isStringInPropertyList(props.get(), "missing", "Root", "root,bin", &status), 0);
    EXPECT_EQ(isStringInPropertyList(props.get(), "missing", nullptr, "root,bin", &status), 0);
    EXPECT_EQ(status, -22);
    EXPECT_EQ(freeValueList(props.get(), a), 1);
    EXPECT_EQ(freeValueList(props.get(), nullptr), 0);
    EXPECT_EQ(getValueList(props.get(), "none", nullptr, &status), nullptr);
    EXPECT_EQ(getValueList(nullptr, "none", "a", &status), nullptr);
    EXPECT_EQ(status, -22);
}

TEST(ValueList, InvalidObjectSearchesTheDefault)
{
    int status = 1;
    EXPECT_EQ(isStringInPropertyList(nullptr, "k", "bin", "root, bin", &status), 1);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(isStringInPropertyList(nullptr, "k", "tab", "a\\ttab", &status), 0);
}

TEST(ValueList, ListStreamLines)
{
    std::string text = "alice bob,carol\n# dave\n! erin\n   \n\"x y\"\n" + std::string(1100, 'z') + "\nlast\n";
    FILE* f = fmemopen(text.data(), text.size(), "r");
    int failed = 0, readFailed = 0;
    PkwValueList* list = pkwReadListStream(nullptr, f, &failed, &readFailed);
    fclose(f);
    EXPECT_EQ(items(list), (Items{"alice", "bob", "carol", "x", "y", "last"}));
    pkwDestroyValueList(list);
}

TEST(AuditLevel, Parse)
{
    struct {
        const char* text;
        int level;
    } rows[] = {{"audit_if_possible", 0}, {"NO_AUDIT", 1}, {"audit_required", 2}, {"Use_SysRights", 3},
                {"0", 0},  {"1", 1},  {"2", -1},  {"10", -1}, {"bogus", -1}, {"", -1}, {nullptr, -1}};
    for (const auto& r : rows)
        EXPECT_EQ(parseAuditLevel(r.text), r.level) << (r.text ? r.text : "null");
    EXPECT_EQ(parseAuditLevel(std::string(4097, 'a').c_str()), -1);
    EXPECT_STREQ(auditLevelName(2), "audit_required");
    EXPECT_STREQ(auditLevelName(7), "not_set");
}

class ContextTest : public ::testing::Test {
protected:
    void init(const std::string& config)
    {
        props_ = loadRules(config);
        InitClientContext(&context_, LRPC2MessageTable(), 107, props_.get(), 0, "auditlevel.logdest", "syslog", "log",
                          "INFO");
    }
    void TearDown() override { destroyClientContext(&context_, 1); }
    RulePropsPtr props_;
    ClientContext context_{};
};

struct RecordCase {
    const char* text;
    const char* name;
    long uid;
    int level;
    int type;
};

class UserProperty : public ContextTest, public ::testing::WithParamInterface<RecordCase> {};

TEST_P(UserProperty, Table)
{
    init("nss.user.override.auditlevel: no_audit\n");
    const RecordCase& c = GetParam();
    ZqUserProperty* r = parseUserProperty(&context_, c.text);
    ASSERT_NE(r, nullptr) << c.text;
    EXPECT_STREQ(r->name, c.name);
    EXPECT_EQ(r->uid, c.uid);
    EXPECT_EQ(r->level, c.level);
    EXPECT_EQ(r->type, c.type);
    free(r);
}

INSTANTIATE_TEST_SUITE_P(Records, UserProperty,
                         ::testing::Values(RecordCase{"root", "root", -1, 1, 1},
                                           RecordCase{"root:no_audit", "root", -1, 1, 1},
                                           RecordCase{"root::0:localuser", "root", 0, 1, 1},
                                           RecordCase{"root : : 0 : LocalUser", "root", 0, 1, 1},
                                           RecordCase{"alice:audit_required:1001:aduser:extra", "alice", 1001, 2, 2},
                                           RecordCase{"bob:2", "bob", -1, 1, 1},
                                           RecordCase{"carol:audit_required:abc", "carol", -1, 2, 1},
                                           RecordCase{"1005", "", 1005, 1, 1},
                                           RecordCase{"dave:0:7:other", "dave", 7, 0, 0}));

TEST_F(ContextTest, UserPropertyRefusals)
{
    init("");
    EXPECT_EQ(parseUserProperty(&context_, nullptr), nullptr);
    EXPECT_EQ(parseUserProperty(&context_, std::string(4096, 'a').c_str()), nullptr);
    ZqUserProperty* r = parseUserProperty(&context_, std::string(4095, 'a').c_str());
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->level, 3);  // default level without any setting: use_sysrights
    free(r);
}

TEST_F(ContextTest, DefaultLevels)
{
    init("user.ignore.audit.level: no_audit\nnss.alt.zone.auditlevel: bogus\n");
    EXPECT_EQ(defaultAuditLevel(props_.get()), 1);
    EXPECT_EQ(altZoneAuditLevel(props_.get()), 3);
}

TEST_F(ContextTest, InlineOverrideAndConflictRules)
{
    init("nss.user.override.userlist: bob:no_audit alice:audit_required carol\n"
         "user.ignore: carol dave\n"
         "nss.alt.zone.auditlevel: audit_if_possible\n"
         "nss.user.conflict.auditlevel: audit_required\n"
         "zqsh.user.skiplist: skipper\n");
    EXPECT_EQ(getAuditLevel(&context_, "bob"), 1);
    EXPECT_EQ(getAuditLevel(&context_, "alice"), 2);
    EXPECT_EQ(getAuditLevel(&context_, "carol"), 2);  // use_sysrights + user.ignore → conflict level
    EXPECT_EQ(getAuditLevel(&context_, "erin"), 0);   // alt zone level
    EXPECT_EQ(getAuditLevel(&context_, "skipper"), 1);
    EXPECT_EQ(getAuditLevel(&context_, nullptr), 1);
    EXPECT_EQ(RuvIsNonBlockingUser(&context_, "dave"), 1);
    EXPECT_EQ(RuvIsNonBlockingUser(&context_, "bob"), 0);
    EXPECT_EQ(isAuditCompatMode(&context_), 0);
}

TEST_F(ContextTest, CompatModeKeepsSysrights)
{
    init("user.ignore: carol\nnss.audit.compat: true\nnss.user.conflict.auditlevel: audit_required\n");
    EXPECT_EQ(isAuditCompatMode(&context_), 1);
    EXPECT_EQ(getAuditLevel(&context_, "carol"), 3);
}

TEST_F(ContextTest, InvalidConflictLevelGivesAuditIfPossible)
{
    init("user.ignore: carol\nnss.user.conflict.auditlevel: use_sysrights\n");
    EXPECT_EQ(getAuditLevel(&context_, "carol"), 0);
}

TEST_F(ContextTest, UidIgnore)
{
    init("uid.ignore: 0 1001:no_audit\n");
    EXPECT_EQ(RuvIsNonBlockingUID(&context_, 0), 1);
    EXPECT_EQ(RuvIsNonBlockingUID(&context_, 1001), 1);
    EXPECT_EQ(RuvIsNonBlockingUID(&context_, 5), 0);
}

TEST_F(ContextTest, ProgramIgnoreDefaults)
{
    init("");
    EXPECT_EQ(isProgramIgnored(&context_, "useradd"), 1);
    EXPECT_EQ(isProgramIgnored(&context_, "crond"), 1);
    EXPECT_EQ(isProgramIgnored(&context_, "bash"), 0);
    EXPECT_EQ(isProgramIgnored(nullptr, "userdel"), 1);
}

TEST_F(ContextTest, LoggerLevelsAndTimeouts)
{
    init("log.nss: DEBUG\nlrpc.timeout: -1\n");
    EXPECT_EQ(context_.requestTimeout, 300);
    destroyClientContext(&context_, 1);
    InitClientContext(&context_, LRPC2MessageTable(), 107, props_.get(), 0, "d", "syslog", "log.nss.x", "INFO");
    EXPECT_EQ(context_.logger->minimumLevel, PKW_LOG_DEBUG);  // a.b.c falls back to a.b
    EXPECT_STREQ(context_.logger->socketPath, "/var/skaldrin/audit");
}

int gEvaluated = 0;
int sideEffect()
{
    return ++gEvaluated;
}

TEST_F(ContextTest, DisabledRecordEvaluatesNoArgument)
{
    init("log: INFO\n");
    gEvaluated = 0;
    CTX_DEBUG(&context_, "value %d", sideEffect());
    PKW_LOG(context_.logger, PKW_LOG_TRACE, "value %d", sideEffect());
    EXPECT_EQ(gEvaluated, 0);
    EXPECT_FALSE(isLogEnabled(nullptr, PKW_LOG_FATAL));
}

TEST(SocketPath, OneRuleForBothReaders)
{
    char path[64];
    EXPECT_EQ(pkwSocketPathFromValue("audit", path, sizeof path), 1);
    EXPECT_STREQ(path, "/var/skaldrin/audit");
    EXPECT_EQ(pkwSocketPathFromValue("/run/pl", path, sizeof path), 1);
    EXPECT_STREQ(path, "/run/pl");
    EXPECT_EQ(pkwSocketPathFromValue(std::string(80, 'x').c_str(), path, sizeof path), 0);
    EXPECT_EQ(pkwParseLogLevel("warn"), PKW_LOG_WARNING);
    EXPECT_EQ(pkwParseLogLevel("Trace"), PKW_LOG_TRACE);
    EXPECT_EQ(pkwParseLogLevel("fatal"), PKW_LOG_INFO);
}

struct SuffixCase {
    const char* name;
    size_t size;
    int ok;
    const char* result;
};

TEST(OverrideSuffix, Table)
{
    std::string long500(500, 'n');
    SuffixCase rows[] = {{"alice", 512, 1, "alice@localhost"},
                         {"carol@localhost", 512, 1, "carol@localhost"},
                         {"dave@LOCALHOST", 512, 1, "dave@LOCALHOST@localhost"},
                         {"a@b.c", 512, 1, "a@b.c@localhost"},
                         {"alice", 16, 1, "alice@localhost"},
                         {"alice", 15, 0, nullptr},
                         {long500.c_str(), 512, 1, nullptr},
                         {"x", 0, 0, nullptr}};
    for (const auto& r : rows) {
        char buffer[512] = "";
        EXPECT_EQ(appendLocalhostSuffix(r.name, buffer, r.size), r.ok) << r.name << " " << r.size;
        if (r.ok && r.result) {
            EXPECT_STREQ(buffer, r.result);
        }
    }
    std::string long502(502, 'n');
    char buffer[512];
    EXPECT_EQ(appendLocalhostSuffix(long502.c_str(), buffer, sizeof buffer), 0);
    EXPECT_STREQ(nssStatusName(NSS_STATUS_TRYAGAIN), "NSS_TRYAGAIN");
    EXPECT_STREQ(nssStatusName(7), "");
}

struct LineCase {
    const char* line;
    int rc;
    const char* name;
    unsigned uid;
    const char* shell;
};

class PasswdLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(PasswdLine, Table)
{
    const LineCase& c = GetParam();
    std::string text = c.line;
    FILE* f = fmemopen(text.data(), text.size(), "r");
    struct passwd pw {};
    char buffer[1024];
    int rc = parsePasswdLine(&pw, buffer, sizeof buffer, f);
    fclose(f);
    EXPECT_EQ(rc, c.rc) << c.line;
    if (rc == 0) {
        EXPECT_STREQ(pw.pw_name, c.name);
        EXPECT_EQ(pw.pw_uid, c.uid);
        EXPECT_STREQ(pw.pw_shell, c.shell);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lines, PasswdLine,
    ::testing::Values(LineCase{"  alice:x:1000:1000:Alice:/home/alice:/bin/bash\n", 0, "alice", 1000, "/bin/bash"},
                      LineCase{"\tbob:x:1001:100::/home/bob:\n", 0, "bob", 1001, ""},
                      LineCase{"bob:x:10o1:100::/home/bob:/bin/sh\n", 1, nullptr, 0, nullptr},
                      LineCase{"+::::::\n", 1, nullptr, 0, nullptr}, LineCase{"-bob::::::\n", 1, nullptr, 0, nullptr},
                      LineCase{"+alice:x:1:1::/:/bin/sh\n", 1, nullptr, 0, nullptr},
                      LineCase{"a:x:1:1:g:/h:/s:extra\n", 1, nullptr, 0, nullptr},
                      LineCase{"a:x:1:1:g:/h\n", 1, nullptr, 0, nullptr}, LineCase{"# c:x:1:1::/:/s\n", 1, nullptr, 0, nullptr},
                      LineCase{"\n", 1, nullptr, 0, nullptr}, LineCase{"a:x::1::/:/s\n", 1, nullptr, 0, nullptr},
                      LineCase{"a:x:-1:1::/:/s\n", 1, nullptr, 0, nullptr},
                      LineCase{"last:x:5:5::/:/bin/sh", 0, "last", 5, "/bin/sh"}, LineCase{"", -1, nullptr, 0, nullptr}));

TEST(PasswdLine, OverlongLineTailIsNoEntry)
{
    std::string line = "pad:x:1:1:" + std::string(1024 - 10, 'g') + "evil:x:0:0::/:/bin/sh\n";
    ASSERT_EQ(line.find("evil"), 1024u);
    std::string text = line + "ok:x:2:2::/:/bin/sh\n";
    FILE* f = fmemopen(text.data(), text.size(), "r");
    struct passwd pw {};
    char buffer[1024];
    std::vector<std::string> names;
    int rc;
    while ((rc = parsePasswdLine(&pw, buffer, sizeof buffer, f)) >= 0) {
        if (rc == 0)
            names.push_back(pw.pw_name);
    }
    fclose(f);
    EXPECT_EQ(names, (std::vector<std::string>{"ok"}));
}

TEST(PasswdLine, FieldsThatDoNotFitSkipTheLine)
{
    std::string text = "alice:x:1:1:gecos:/home/alice:/bin/bash\n";
    FILE* f = fmemopen(text.data(), text.size(), "r");
    struct passwd pw {};
    char buffer[20];
    EXPECT_EQ(parsePasswdLine(&pw, buffer, sizeof buffer, f), 1);
    fclose(f);
    char dst[4];
    EXPECT_EQ(copyField(dst, sizeof dst, "abcd", 4), nullptr);
    EXPECT_EQ(copyField(dst, sizeof dst, "abc", 3), dst + 4);
}

}  // namespace
