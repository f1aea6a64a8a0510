// The choice of credentials: given user and password, the user's own cache
// (verified against the domain through a recording binding), or a prompt.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>

#include "cli/cli_ulkutils.h"
#include "runtime/error_util.h"
#include "tests/cli/cli_test_support.h"
#include "tests/support/netenv.h"

namespace vexo {
namespace {

using test::connectCalls;
using test::runOnPty;

std::string replaceDir(std::string text, const std::string& dir)
{
    const std::string mark = "$DIR";
    for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark))
        text.replace(at, mark.size(), dir);
    return text;
}

struct ChoiceRow {
    const char* name;
    // Input.
    std::string user;
    bool passwordGiven;
    std::string password;
    std::string cacheName;  // "$DIR/given" holds a TGT of given@EXAMPLE.TEST
    std::string domain;
    bool interactive;
    bool userHasCache;  // KRB5CCNAME names a cache with a TGT of someone@EXAMPLE.TEST
    std::optional<std::string> connectFailure;
    // What comes out: "result user password cache" or the exception.
    std::string outcome;
    std::string shownPrompt;  // "" when none
    std::string connects;     // "" none, else "gic=prompt" / "gic=none" of the one connect
    std::string record;       // a message text that must be logged; "" for none checked
};

std::string runChoice(const ChoiceRow& row, const std::string& dir)
{
    ::setenv("KRB5CCNAME", ("FILE:" + dir + (row.userHasCache ? "/mine" : "/none")).c_str(), 1);
    if (row.userHasCache)
        test::writeTgtCache("FILE:" + dir + "/mine", "someone", "EXAMPLE.TEST");
    test::writeTgtCache("FILE:" + dir + "/given", "given", "EXAMPLE.TEST");
    test::installRecordingMaker(row.connectFailure);
    std::vector<std::string>& records = test::captureRecords("cli.credentials");

    std::string user = row.user;
    std::string password = row.password;
    std::string cacheName = replaceDir(row.cacheName, dir);
    std::string report;
    try {
        const bool cached = row.passwordGiven == !row.password.empty()
                                ? DetermineCredentials(user, password, cacheName, row.domain, row.interactive)
                                : DetermineCredentials(user, row.passwordGiven, password, cacheName, row.domain,
                                                       row.interactive);
        report = std::string(cached ? "true" : "false") + " " + user + " " + password + " " + cacheName;
    } catch (const BadDataException& e) {
        report = std::string("BadDataException ") + e.what() + " rc=" + std::to_string(e.rc());
    }
    report += "\nconnects:";
    for (const test::ConnectCall& call : connectCalls()) {
        report += std::string(" gic=") + (call.gic == cli_gic_with_password_prompt_callback ? "prompt"
                                          : call.gic == nullptr                            ? "none"
                                                                                           : "other");
        report += call.gicPassword == "(none)" && !call.copyAndFreeSet ? "" : " data";
        report += " [" + call.domain + "|" + call.server + "|" + call.site + "|" +
                  (call.preferredOnly ? "only" : "list") + "]";
    }
    if (!row.record.empty()) {
        // The outcome and the fallback are DIAG records, the rest DEBUG.
        const bool diag = row.record.rfind("No AD domain", 0) != 0;
        bool found = false;
        for (const std::string& record : records)
            found = found || (record.find(row.record) != std::string::npos &&
                              record.rfind(diag ? "DIAG " : "DEBUG", 0) == 0);
        report += found ? "\nrecord found" : "\nrecord missing";
    }
    return report;
}

const std::string SOMEONE = "someone@EXAMPLE.TEST";
const std::string NONE = "";

TEST(DetermineCredentials, ChoosesPasswordCacheOrPrompt)
{
    const std::string noConnect = "connects:";
    const std::string verified = "connects: gic=prompt [VEXOLAB.TEST|||list]";
    const ChoiceRow rows[] = {
        {"password without user becomes Administrator, unqualified, no prompt", "", true, "pw", "", "vexolab.test",
         false, true, std::nullopt, "false Administrator pw ", "", noConnect, ""},
        {"an empty password given counts as given", "", true, "", "", "vexolab.test", false, true, std::nullopt,
         "false Administrator  ", "", noConnect, ""},
        {"user given, prompted with the domain as realm", "labuser", false, "", "", "vexolab.test", true, true,
         std::nullopt, "false labuser@VEXOLAB.TEST typed-secret ", "labuser@VEXOLAB.TEST's password: ", noConnect,
         ""},
        {"a realm of the user's own is upper-cased, the domain unused", "labuser@other.test", false, "", "",
         "vexolab.test", true, false, std::nullopt, "false labuser@OTHER.TEST typed-secret ",
         "labuser@OTHER.TEST's password: ", noConnect, ""},
        {"a trailing at sign takes the domain", "labuser@", false, "", "", "vexolab.test", true, false, std::nullopt,
         "false labuser@VEXOLAB.TEST typed-secret ", "labuser@VEXOLAB.TEST's password: ", noConnect, ""},
        {"no domain: the user as typed", "labuser", false, "", "", "", true, false, std::nullopt,
         "false labuser typed-secret ", "labuser's password: ", noConnect, ""},
        {"user without password, no prompting", "labuser", false, "", "", "vexolab.test", false, false, std::nullopt,
         "BadDataException No credentials found, need user and password rc=0", "", noConnect, ""},
        {"nothing and no cache, no prompting", "", false, "", "", "vexolab.test", false, false, std::nullopt,
         "BadDataException No credentials found, need user and password rc=0", "", noConnect, ""},
        {"nothing and no cache: Administrator is prompted for", "", false, "", "", "vexolab.test", true, false,
         std::nullopt, "false Administrator@VEXOLAB.TEST typed-secret ", "Administrator@VEXOLAB.TEST's password: ",
         noConnect, "Using Administrator@VEXOLAB.TEST's password credentials"},
        {"the user's cache without a domain is not verified", "", false, "", "", "", false, true, std::nullopt,
         "true " + SOMEONE + "  FILE:$DIR/mine", "", noConnect,
         "No AD domain supplied, so cannot verify if credential is good for binding."},
        {"a cache supplied by the caller is not verified", "", false, "", "FILE:$DIR/given", "vexolab.test", true,
         true, std::nullopt, "true given@EXAMPLE.TEST  FILE:$DIR/given", "", noConnect,
         "No AD domain supplied, so cannot verify if credential is good for binding."},
        {"the user's cache works for the domain", "", false, "", "", "vexolab.test", true, true, std::nullopt,
         "true " + SOMEONE + "  FILE:$DIR/mine", "", verified, "Using someone@EXAMPLE.TEST's cached credentials"},
        {"verified without the prompt callback when not interactive", "", false, "", "", "vexolab.test", false, true,
         std::nullopt, "true " + SOMEONE + "  FILE:$DIR/mine", "", "connects: gic=none [VEXOLAB.TEST|||list]", ""},
        {"a cache the domain refuses: Administrator is prompted for", "", false, "", "", "vexolab.test", true, true,
         std::string("refused"), "false Administrator@VEXOLAB.TEST typed-secret ",
         "Administrator@VEXOLAB.TEST's password: ", verified,
         "The discovered credential cache for user: someone@EXAMPLE.TESTdoes not work for domain: "
         "vexolab.test.reason: refused Using Administrator user instead"},
        {"a refused cache without prompting", "", false, "", "", "vexolab.test", false, true, std::string("refused"),
         "BadDataException No credentials found, need user and password rc=0", "",
         "connects: gic=none [VEXOLAB.TEST|||list]", ""},
    };
    for (const ChoiceRow& row : rows) {
        SCOPED_TRACE(row.name);
        test::ScratchDir dir("cli");
        const test::PtyRun run = runOnPty([&] { return runChoice(row, dir.path()); });
        std::string expected = replaceDir(row.outcome, dir.path()) + "\n" + row.connects;
        if (!row.record.empty())
            expected += "\nrecord found";
        EXPECT_EQ(run.report, expected);
        EXPECT_EQ(run.prompts, row.shownPrompt.empty() ? 0 : 1) << run.shown;
        if (!row.shownPrompt.empty()) {
            EXPECT_NE(run.shown.find(row.shownPrompt), std::string::npos) << run.shown;
        }
        EXPECT_EQ(run.shown.find("typed-secret"), std::string::npos) << "the answer is not echoed";
    }
}

}  // namespace
}  // namespace vexo
