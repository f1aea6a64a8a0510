// The machine-password change driven through the scripted Kerberos
// interface: the steps in order with their messages, the report, retries of
// the verification on a test "bg-MAIN" queue, the failure status of each
// step, the health record, the http proxy credential, and the binds that
// start a change.
#include <gtest/gtest.h>

#include <krb5/krb5.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "agent/adagent.h"
#include "agent/agent_kerberos_ops.h"
#include "credapi/health.h"
#include "runtime/properties.h"
#include "runtime/setting.h"
#include "runtime/string_util.h"
#include "runtime/timequeue.h"
#include "runtime/ulkexcept.h"
#include "tests/agent/support/agent_fixture.h"
#include "tests/agent/support/scripted_kerberos_ops.h"
#include "tests/runtime/record_capture.h"
#include "tests/support/namespace_root.h"

namespace vexo::test {
namespace {

// The scripted directory answers a search by the filter text given to listFor, so kPwdByName has
// to equal the filter the agent builds from its account name. A test that changes the host name
// must list a filter of its own.
const char* const kPwdComputerDN = "CN=client,CN=Computers,DC=vexo,DC=test";
const char* const kPwdComputerGuid = "c1c1c1c1c1c1c1c1c1c1c1c1c1c1c1c1";
const char* const kPwdByName = "(samAccountName=client$)";
const char* const kNewPassword = "N3w-Secret-Pa55";

// Every channel the change writes to, captured at its lowest level.
struct ChangeCapture {
    // A capture sees only records written while it exists, so tests create this before calling
    // change(). The checks that a text is absent, such as those for a password, cover just these
    // four channels.
    RecordCapture pwd{"base.adagent.pwdchange", Logger::TRACE};
    RecordCapture diag{"diag.base.adagent.pwdchange", Logger::TRACE};
    RecordCapture agent{"base.adagent", Logger::DEBUG};
    RecordCapture health{"subsystem.health", Logger::DEBUG};
};

// Fixture with a started client agent whose computer object lies in the scripted directory and
// whose Kerberos calls go to ops. A test scripts failures on ops, runs change(), then compares the
// log, agent().pwdChange and the recorded operations. The bg-MAIN queue is left out on purpose:
// verification retries are posted there, and a test that wants them calls makeQueue() first.
class PwdChange : public AgentFixture {
public:
    void SetUp() override
    {
        // The base set-up comes first, because the agent and the directory used below belong to
        // it. Health is reset last, so a problem recorded by an earlier test cannot decide what
        // IsSubSystemHealthy returns here.
        AgentFixture::SetUp();
        startedClientAgent();
        putComputer({{"userAccountControl", {"4096"}}});
        ResetSubSystemHealth(HEALTH_HOST_PWD);
    }
    void TearDown() override
    {
        // The queue is found by name and not owned by the fixture, so it would outlive the test. A
        // leftover bg-MAIN would also break the test that expects posting a retry to fail.
        dropQueue();
        // What the change read stays out of the next test's settings.
        clearSettingsCache();
        AgentFixture::TearDown();
    }
    void putComputer(DirAttributes attributes)
    {
        // The map is taken by value and completed here. Account name and uSNChanged are
        // overwritten whatever the caller passed, while the SPN pair is a default that gives way
        // to the caller's own. Those two names come back as the comma-joined service of the
        // writeKeytab call.
        attributes["sAMAccountName"] = {"client$"};
        if (attributes.count("servicePrincipalName") == 0)
            attributes["servicePrincipalName"] = {"host/client.vexo.test", "HOST/CLIENT"};
        attributes["uSNChanged"] = {"1"};
        directory->put(Guid(std::string(kPwdComputerGuid)), kPwdComputerDN, attributes);
        directory->listFor(kPwdByName, {kPwdComputerDN});
    }
    void putNoSpn()
    {
        // Written directly, since putComputer would add the default SPNs to an object that lacks
        // them. GUID and DN are the same, so this takes the place of the object stored by SetUp.
        directory->put(Guid(std::string(kPwdComputerGuid)), kPwdComputerDN,
                       {{"sAMAccountName", {"client$"}}, {"uSNChanged", {"1"}}});
        directory->listFor(kPwdByName, {kPwdComputerDN});
    }
    static TimeQueue* makeQueue() { return getTimeQueue("bg-MAIN", true, 0); }
    static void dropQueue()
    {
        // Passing false looks the queue up without creating it, so a test that never made one
        // passes through here with a null pointer. Waiting entries are dropped before the queue
        // itself is deleted.
        if (TimeQueue* queue = getTimeQueue("bg-MAIN", false, 0)) {
            while (!queue->isEmpty())
                queue->dropLast();
            delRunQueue("bg-MAIN", nullptr);
        }
    }
    // Runs the change; the code of what it raised, 0 when nothing.
    long change(std::string* text = nullptr, bool useKrbCache = false)
    {
        // Only VEXOException is turned into a code; any other exception leaves the helper and
        // fails the test. On success *text keeps its old value, so it is meaningful only together
        // with a nonzero result.
        try {
            agent().changePassword(kNewPassword, useKrbCache);
            return 0;
        } catch (const VEXOException& error) {
            if (text != nullptr)
                *text = error.what();
            return error.rc();
        }
    }
    // The records of the steps, in order, that contain one of the texts.
    static std::vector<std::string> stepLines(const std::vector<std::string>& texts)
    {
        // Records form the outer loop, so the result follows the order of the log and not that of
        // texts. A text found in two records appears twice, which means that comparing the result
        // with texts proves both the order and that each step was logged once.
        std::vector<std::string> out;
        for (const std::string& record : RecordCapture::take())
            for (const std::string& text : texts)
                if (record.find(text) != std::string::npos)
                    out.push_back(text);
        return out;
    }

    // ops must be declared before installed, which takes its address: members are built in this
    // order and destroyed in reverse, so the scripted object outlives its installation. Both exist
    // before SetUp runs, hence the agent is started with the scripted interface already in place.
    ScriptedKerberosOps ops{directory};
    OpsInstalled installed{&ops};
};

TEST_F(PwdChange, EveryStepInOrderThenSuccess)
{
    ChangeCapture capture;
    // Before the first attempt the report has a sentence of its own, without the time and the "
    // Status: " part that it shows afterwards.
    EXPECT_EQ(agent().pwdChangeReport(), "No password change attempt since last adagent restart");
    ASSERT_EQ(change(), 0);
    // Fragments and not whole records, so that variable parts can be left out. The last one stops
    // at the opening quote because the path of the credential file follows; the line is logged
    // although this test creates no such file.
    const std::vector<std::string> steps = {
        "changePassword - useKrbCache=0",
        "PWD FSM: Start",
        "Machine password reset? Try binding as host=client$ pwd=<hidden>",
        "changePassword - binding as hostuser=client$ password=<hidden>",
        "Machine password reset bind: Success",
        "Refreshing computer object before password change",
        "Changing the machine password now",
        "Testing new machine password",
        "Get credentials with new machine password: Success. New kvno=7",
        "Updating keytab after password change",
        "Testing new keytab entries",
        "New keytab entries test: Success",
        "Check if we are sharing password with Samba",
        "Machine password complete: Changed and tested successfully!",
        "The http proxy credential file '",
    };
    EXPECT_EQ(stepLines(steps), steps);
    EXPECT_EQ(ops.operations(), (std::vector<std::string>{"credentialsByName", "makeUserBinding", "changePassword",
                                                           "credentialsByName", "writeKeytab", "storeMachineCreds"}));
    // The indexes follow the operation list above: 0 obtains credentials with the reset password,
    // 1 binds with them, 2 exchanges the password, 3 verifies the new one, 4 writes the keytab and
    // 5 stores the machine credentials.
    const std::vector<OpsCall> calls = ops.calls();
    EXPECT_EQ(calls[0].service, "kadmin/changepw") << "the reset password asks for the change service itself";
    EXPECT_EQ(calls[2].password, kNewPassword);
    EXPECT_EQ(calls[2].service, "ticket") << "the exchange gets the change-service credentials";
    EXPECT_EQ(calls[3].name, "client$");
    EXPECT_EQ(calls[3].service, "client$") << "the new password is tested for a ticket to the account itself";
    EXPECT_EQ(calls[4].name, "client$");
    EXPECT_EQ(calls[4].password, kNewPassword);
    EXPECT_EQ(calls[4].service, "host/client.vexo.test,HOST/CLIENT");
    // The same 7 as in the "New kvno=7" step: the key version found while verifying the new
    // password is the one written to the keytab. Keys stored under another version would not match
    // the tickets issued for the account.
    EXPECT_EQ(calls[4].kvno, 7U);
    EXPECT_FALSE(calls[4].desOnly);
    EXPECT_EQ(calls[4].server, "|agentrix") << "the default keytab, written for the product";
    EXPECT_EQ(calls[5].name, agent().machineCCache);

    const std::string report = agent().pwdChangeReport();
    // The stored time is copied into a time_t because ctimeString takes a pointer to one. Building
    // the expected text from the recorded attempt avoids a comparison with the clock.
    const time_t when = static_cast<time_t>(agent().pwdChange.lastAttempt);
    EXPECT_EQ(report, "Last Password Change Attempt: " + ctimeString(&when) + " Status: Success");
    // State 0 is Idle. A finished change must also let go of the password, the Kerberos context
    // and the computer object, since the agent lives on after it.
    EXPECT_EQ(agent().pwdChange.state, 0);
    EXPECT_TRUE(agent().pwdChange.newPassword.empty());
    EXPECT_EQ(agent().pwdChange.context, nullptr);
    EXPECT_FALSE(agent().pwdChange.computer);
    EXPECT_TRUE(IsSubSystemHealthy(HEALTH_HOST_PWD));
}

TEST_F(PwdChange, NoPasswordTextInTheDebugLog)
{
    // The name has 17 characters, more than the 14 that the reset password keeps, so the cut is
    // visible: the account is vxpwlonghost12345$ and the password vxpwlonghost12. The agent
    // searches for the lower-cased account, which is why that filter is listed on the next line.
    property("kset.prew2k.host", "VXPWLONGHOST12345");
    directory->listFor("(samAccountName=vxpwlonghost12345$)", {kPwdComputerDN});
    ChangeCapture capture;
    ASSERT_EQ(change(), 0);
    const std::vector<OpsCall> calls = ops.calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls[0].name, "vxpwlonghost12345$");
    EXPECT_EQ(calls[0].password, "vxpwlonghost12") << "the first 14 characters, lower-cased";
    EXPECT_EQ(calls[1].password, "vxpwlonghost12") << "the reset bind uses the same password";
    EXPECT_EQ(RecordCapture::count("pwd=<hidden>"), 1U);
    EXPECT_EQ(RecordCapture::count("password=<hidden>"), 1U);
    // The search is for the key together with the first letters of the password. The account name
    // starts with the same letters and may rightly appear in the log, so looking for "vxpw" alone
    // would prove nothing.
    EXPECT_EQ(RecordCapture::count("pwd=vxpw"), 0U);
    EXPECT_EQ(RecordCapture::count("password=vxpw"), 0U);
    EXPECT_EQ(RecordCapture::count(kNewPassword), 0U);
}

TEST_F(PwdChange, ResetPasswordRefused)
{
    // The refusal hits the first credentials call, before there is a binding. The change therefore
    // ends with status 3, failed prior to the attempt, and one recorded operation; the account
    // still has its old password.
    ops.resetCode = KRB5KDC_ERR_PREAUTH_FAILED;
    ChangeCapture capture;
    std::string text;
    EXPECT_EQ(change(&text), KRB5KDC_ERR_PREAUTH_FAILED);
    EXPECT_EQ(text.rfind("resetPassword: ", 0), 0U) << text;
    EXPECT_EQ(RecordCapture::count(
                  "Can't use default machine password. Please reset computer account in Active Directory"),
              1U);
    EXPECT_EQ(agent().pwdChange.status, 3);
    EXPECT_EQ(ops.operations(), std::vector<std::string>{"credentialsByName"});
    EXPECT_EQ(RecordCapture::count("HostPwd: Subsystem health problem Operation: Host change password Reason: "
                                   "resetPassword: "),
              1U);
}

TEST_F(PwdChange, CurrentCredentialsNeedAHealthyDomainBinding)
{
    // The change is asked to use the current machine credentials, but that needs a healthy domain
    // binding. With the binding cut it logs "No" and falls back to the reset password, so the
    // change still succeeds.
    agent().dcBinding->unexpectedDisconnect("test");
    ChangeCapture capture;
    ASSERT_EQ(change(nullptr, true), 0);
    EXPECT_EQ(RecordCapture::count("Attempting binding with current machine credentials"), 1U);
    EXPECT_EQ(RecordCapture::count("Bind using current machine credentials: No"), 1U);
    EXPECT_EQ(RecordCapture::count("Machine password reset bind: Success"), 1U);
    // The binding is still down when the change ends, so an ageing pass is requested to bring it
    // back.
    EXPECT_EQ(RecordCapture::count("Post event for running ageBinding"), 1U)
        << "a main binding is not healthy after the change";
}

TEST_F(PwdChange, FailureOfEachStep)
{
    // One row for each way a step can end. raised is the code from change() and 0 means that
    // nothing was thrown; status is the number explained by pwdChangeStatusText; operations shows
    // how far the change got, with the failing call included.
    struct Case {
        const char* what;
        std::function<void(PwdChange&)> arrange;
        long raised;
        int status;
        const char* logged;
        std::vector<std::string> operations;
    };
    const std::vector<std::string> all = {"credentialsByName", "makeUserBinding", "changePassword",
                                          "credentialsByName", "writeKeytab",       "storeMachineCreds"};
    const std::vector<Case> cases = {
        {"rejected", [](PwdChange& t) {
             // An entry of exchange serves one call, and once the list is empty the exchange
             // succeeds. Codes 1013 and 1014 are definite refusals, so the change stops here with
             // status 4 and never tests the new password.
             t.ops.exchange.push_back([] { throw BaseException(__FILE__, __LINE__, "password change rejected", 1014); });
         },
         1014, 4, "HostPwd: Subsystem health problem Operation: Host change password Reason: password change rejected",
         {"credentialsByName", "makeUserBinding", "changePassword"}},
        {"policy", [](PwdChange& t) {
             t.ops.exchange.push_back(
                 [] { throw BaseException(__FILE__, __LINE__, "password policy not matched", 1013); });
         },
         1013, 4, "Reason: password policy not matched", {"credentialsByName", "makeUserBinding", "changePassword"}},
        {"kerberos error in the exchange, password changed", [](PwdChange& t) {
             // A Kerberos error in the exchange leaves open whether the controller took the
             // password. The change goes on and lets the verification decide; here it succeeds, so
             // the result is 0 and status 2 in spite of the logged exception.
             t.ops.exchange.push_back(
                 [] { throw KerberosException(KRB5KRB_AP_ERR_BAD_INTEGRITY, "exchange failed", __FILE__, __LINE__); });
         },
         0, 2, "Change password exception exchange failed. Proceeding away.", all},
        {"verification fails, no retries", [](PwdChange& t) { t.ops.verify.push_back(KRB5KDC_ERR_PREAUTH_FAILED); },
         KRB5KDC_ERR_PREAUTH_FAILED, 5, "pwdChangeReschedule: state=Verify inForeground=yes retryRemaining=0",
         {"credentialsByName", "makeUserBinding", "changePassword", "credentialsByName"}},
        {"no SPN", [](PwdChange& t) { t.putNoSpn(); },
         1031, 6, "Reason: Missing computer attributes (SPN or Name) needed to write the keytab",
         {"credentialsByName", "makeUserBinding", "changePassword", "credentialsByName"}},
        {"keytab test fails", [](PwdChange& t) {
             // Raised when machine credentials are obtained through the new keytab. By then the
             // password is changed and the keytab written, so all six operations are recorded and
             // only the status, 6, tells of the failure.
             t.ops.machineFailure = [] {
                 throw KerberosException(KRB5KDC_ERR_PREAUTH_FAILED, "keytab refused", __FILE__, __LINE__);
             };
         },
         KRB5KDC_ERR_PREAUTH_FAILED, 6, "Failed to obtain ticket via new keytab after successful change (keytab refused).",
         all},
        {"keytab write fails", [](PwdChange& t) {
             t.ops.keytabFailure = [] { throw KerberosException(KRB5_BAD_ENCTYPE, "no type", __FILE__, __LINE__); };
         },
         KRB5_BAD_ENCTYPE, 6, "Reason: no type",
         {"credentialsByName", "makeUserBinding", "changePassword", "credentialsByName", "writeKeytab"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each row gets its own scripted object, so its operation list starts empty. The rows,
        // however, arrange the fixture's ops; their scripts are copied to fresh and then cleared,
        // or they would leak into the following row.
        ScriptedKerberosOps fresh{directory};
        OpsInstalled scoped{&fresh};
        // Must come before arrange: the "no SPN" row replaces the object, and a later call would
        // put the SPNs back. For the row after it, this call restores them.
        putComputer({{"userAccountControl", {"4096"}}});
        c.arrange(*this);
        fresh.exchange = ops.exchange;
        fresh.verify = ops.verify;
        fresh.keytabFailure = ops.keytabFailure;
        fresh.machineFailure = ops.machineFailure;
        ops.exchange.clear();
        ops.verify.clear();
        ops.keytabFailure = nullptr;
        ops.machineFailure = nullptr;
        ResetSubSystemHealth(HEALTH_HOST_PWD);
        ChangeCapture capture;
        EXPECT_EQ(change(), c.raised);
        EXPECT_EQ(agent().pwdChange.status, c.status);
        EXPECT_EQ(agent().pwdChange.state, 0);
        EXPECT_TRUE(agent().pwdChange.newPassword.empty());
        // Exactly once over all captured channels, so a message logged twice for one failure is
        // caught as well.
        EXPECT_EQ(RecordCapture::count(c.logged), 1U) << c.logged;
        EXPECT_EQ(fresh.operations(), c.operations);
        EXPECT_EQ(IsSubSystemHealthy(HEALTH_HOST_PWD), c.status == 2);
    }
}

TEST_F(PwdChange, DesOnlyAccountIsNotChanged)
{
    // krb5_c_valid_enctype returns nonzero for a type the library can use; 1 and 3 are DES types.
    // With either available the account could be served and the refusal below would not occur.
    if (krb5_c_valid_enctype(1) != 0 || krb5_c_valid_enctype(3) != 0)
        GTEST_SKIP() << "this Kerberos library makes DES keys";
    // The attribute is decimal text, so the combined flags are stored as "2101248": 2097152 for
    // DES keys only plus 4096. The 4096 that SetUp stores lacks the DES bit, which is why the
    // ordinary change reports desOnly as false.
    putComputer({{"userAccountControl", {std::to_string(0x200000 | 4096)}}});
    ChangeCapture capture;
    std::string text;
    EXPECT_EQ(change(&text), 1031);
    EXPECT_EQ(text, "Computer account client$ allows DES keys only; the Kerberos library supports no DES key, so the "
                    "password is not changed");
    EXPECT_EQ(agent().pwdChange.status, 3);
    EXPECT_EQ(agent().pwdChangeReport().substr(agent().pwdChangeReport().find(" Status: ")),
              " Status: Failed prior to password change attempt");
    // The flag is read from the computer object after the bind, hence the two operations. The
    // refusal has to come before the exchange, because a changed password without usable keys
    // would lock the machine out.
    EXPECT_EQ(ops.operations(), (std::vector<std::string>{"credentialsByName", "makeUserBinding"}))
        << "no password exchange";
}

TEST_F(PwdChange, VerificationRetriedInTheBackground)
{
    // Two retries mean up to three verifications: one in the foreground and two from the queue.
    // All three are scripted to fail, so the change uses up its retries and ends with status 5.
    property("agentrix.krb5.password.change.verify.retries", "2");
    property("agentrix.krb5.password.change.verify.interval", "0");
    TimeQueue* queue = makeQueue();
    ops.verify = {KRB5KDC_ERR_PREAUTH_FAILED, KRB5KDC_ERR_PREAUTH_FAILED, KRB5KDC_ERR_PREAUTH_FAILED};
    ChangeCapture capture;
    std::string text;
    // 1039 tells the caller that the outcome is still open, not that the change failed. State 3 is
    // Verify and status 1 is "In progress"; one of the two retries has been taken for the entry
    // now waiting, which leaves 1.
    EXPECT_EQ(change(&text), 1039);
    EXPECT_EQ(text, "Password change verification is in progress");
    EXPECT_EQ(agent().pwdChange.state, 3);
    EXPECT_EQ(agent().pwdChange.status, 1);
    EXPECT_EQ(agent().pwdChange.retryRemaining, 1);
    ASSERT_EQ(queue->size(), 1U);

    // A second change while the retry waits is refused; the record stays.
    EXPECT_EQ(change(&text), 1039);
    EXPECT_EQ(text, "Password change is in progress");
    EXPECT_EQ(agent().pwdChange.retryRemaining, 1);
    EXPECT_EQ(RecordCapture::count("Already changing password state = 3"), 1U);

    // The number in the log line is what remains when the retry starts: 1 here and 0 for the last.
    // This retry fails too and posts its successor, taking retryRemaining from 1 to 0.
    queue->runQueue(0);
    EXPECT_EQ(RecordCapture::count("chgPwdRetry RetryCount=1"), 1U);
    EXPECT_EQ(agent().pwdChange.state, 3);
    EXPECT_EQ(agent().pwdChange.retryRemaining, 0);
    ASSERT_EQ(queue->size(), 1U) << "the second retry";
    queue->runQueue(0);
    EXPECT_EQ(RecordCapture::count("chgPwdRetry RetryCount=0"), 1U);
    // A retry that comes after the end changes nothing.
    agent().pwdChangeRetry();
    // The line is still counted once after the extra pwdChangeRetry() call, which shows that a
    // late retry finds the state Idle and neither verifies nor reports again.
    EXPECT_EQ(RecordCapture::count("pwdChangeReschedule: state=Verify inForeground=no retryRemaining=0"), 1U);
    EXPECT_EQ(agent().pwdChange.state, 0);
    EXPECT_EQ(agent().pwdChange.status, 5);
    EXPECT_TRUE(queue->isEmpty());
    EXPECT_TRUE(agent().pwdChange.newPassword.empty());
    EXPECT_EQ(ops.operations().size(), 6U) << "bind, exchange and three verifications";
}

TEST_F(PwdChange, RetryThatSucceedsFinishesTheChange)
{
    property("agentrix.krb5.password.change.verify.retries", "1");
    TimeQueue* queue = makeQueue();
    // One failure is scripted, so the foreground verification uses it and the retry from the queue
    // succeeds. The background run must also complete the later steps and report health, although
    // change() has already returned with 1039.
    ops.verify = {KRB5KDC_ERR_PREAUTH_FAILED};
    EXPECT_EQ(change(), 1039);
    queue->runQueue(0);
    EXPECT_EQ(agent().pwdChange.status, 2);
    EXPECT_EQ(agent().pwdChange.state, 0);
    EXPECT_TRUE(IsSubSystemHealthy(HEALTH_HOST_PWD));
}

TEST_F(PwdChange, RetryWithoutTheQueueEndsTheChange)
{
    // Retries are allowed but bg-MAIN does not exist. The caller then gets the verification error
    // itself and not 1039, and the state goes back to Idle; left at Verify, it would make later
    // changes be refused as in progress.
    property("agentrix.krb5.password.change.verify.retries", "2");
    ops.verify = {KRB5KDC_ERR_PREAUTH_FAILED};
    ChangeCapture capture;
    EXPECT_EQ(change(), KRB5KDC_ERR_PREAUTH_FAILED);
    EXPECT_EQ(RecordCapture::count("pwdChangeReschedule: TimeQ post failed: no time queue bg-MAIN"), 1U);
    EXPECT_EQ(agent().pwdChange.status, 5);
    EXPECT_EQ(agent().pwdChange.state, 0);
    // The next change is not refused.
    EXPECT_EQ(change(), 0);
}

TEST_F(PwdChange, UnhandledStateEndsTheChange)
{
    // State 9 is not one the change knows. The retry entry point must still return to Idle, and it
    // sets status 7, which lies past the named texts and so reads "Unknown".
    agent().pwdChange.state = 9;
    agent().pwdChange.status = 1;
    ChangeCapture capture;
    agent().pwdChangeRetry();
    EXPECT_EQ(RecordCapture::count("Unhandled PWD Change State!!"), 2U) << "the ERROR line and the health reason";
    EXPECT_EQ(agent().pwdChange.state, 0);
    EXPECT_EQ(agent().pwdChange.status, 7);
    EXPECT_EQ(std::string(ADAgent::pwdChangeStatusText(7)), "Unknown");
}

TEST_F(PwdChange, HealthProblemThenRestored)
{
    // The single scripted refusal is used up by the first change, so the second succeeds and
    // clears the problem that the first one recorded.
    ops.exchange.push_back([] { throw BaseException(__FILE__, __LINE__, "password change rejected", 1014); });
    ChangeCapture capture;
    EXPECT_EQ(change(), 1014);
    EXPECT_FALSE(IsSubSystemHealthy(HEALTH_HOST_PWD));
    EXPECT_EQ(change(), 0);
    EXPECT_TRUE(IsSubSystemHealthy(HEALTH_HOST_PWD));
    EXPECT_EQ(RecordCapture::count("HostPwd: Subsystem health problem Operation: Host change password Reason: "
                                   "password change rejected"),
              1U);
    EXPECT_EQ(RecordCapture::count("HostPwd: Subsystem health restored"), 1U);
}

// The resealed credential is saved as a setting, which root alone does: the
// test runs as root of a user namespace of its own.
TEST_F(PwdChange, HttpProxyCredentialResealed)
{
    vexo::test::runAsNamespaceRoot([&] {
        const std::string path = getDataDir() + "httpproxy.cred";
        std::filesystem::create_directories(getDataDir());
        // Plain text where an encoded credential is expected, so decoding fails in ber_get_next.
        // The file only has to exist: without it the change would log that it does not exist and
        // skip the reseal.
        std::ofstream(path) << "sealed";
        ChangeCapture capture;
        const long raised = change();
        // Removed before the checks, so the file does not stay behind in the data directory for
        // later tests.
        std::filesystem::remove(path);
        EXPECT_EQ(raised, 0);
        // Not a sealed credential: the reseal fails, the change stands.
        EXPECT_EQ(
            RecordCapture::count("Failed to reseal the http proxy credential: Failed to call ber_get_next (rc:2)"), 1U);
        EXPECT_EQ(RecordCapture::count("does not exist"), 0U);
        EXPECT_EQ(agent().pwdChange.status, 2);
    });
}

TEST_F(PwdChange, NamesAndTexts)
{
    // Positions are the numeric states used throughout these tests, such as 0 for Idle and 3 for
    // Verify. The loop goes two past the last named state to show that larger values give
    // "Unknown".
    const std::vector<std::string> states = {"Idle", "Start", "Change", "Verify", "Keytab", "Unknown", "Unknown"};
    for (int state = 0; state < 7; ++state)
        EXPECT_EQ(ADAgent::pwdChangeStateName(state), states[static_cast<size_t>(state)]);
    const std::vector<std::string> texts = {"No password change attempts since last agentrix restart",
                                            "In progress",
                                            "Success",
                                            "Failed prior to password change attempt",
                                            "Password change failed",
                                            "Password verification process failed",
                                            "Updating Keytab failed",
                                            "Unknown"};
    for (int status = 0; status < 8; ++status)
        EXPECT_EQ(ADAgent::pwdChangeStatusText(status), texts[static_cast<size_t>(status)]);
}

TEST_F(PwdChange, KvnoFromTheTicket)
{
    krb5_creds creds{};
    // 300 does not fit in one byte: a version cut to 8 bits would come back as 44 (300 - 256).
    fillCreds(&creds, 300);
    EXPECT_EQ(agent().kvnoFromCreds(&creds), 300);
    // The ticket buffer from fillCreds is released before the pointer is replaced. The new one
    // points at a local array and must not be freed; its length of 12 leaves out the terminating
    // zero.
    std::free(creds.ticket.data);
    char garbage[] = "not a ticket";
    creds.ticket.data = garbage;
    creds.ticket.length = sizeof garbage - 1;
    try {
        (void)agent().kvnoFromCreds(&creds);
        ADD_FAILURE() << "no exception";
    } catch (const KerberosException& error) {
        EXPECT_EQ(std::string(error.what()).rfind("kvnoFromCreds:", 0), 0U) << error.what();
        EXPECT_NE(std::string(error.what()).substr(0, 15), "kvnoFromCreds: ") << "no blank after the colon";
    }
}

TEST_F(PwdChange, ResetOnARefusedKeytabGoesThroughTheChange)
{
    // The first acquisition is refused; the change's own test then works.
    bool first = true;
    // The hook runs each time machine credentials are obtained. The first call comes from
    // getInitCreds and is refused, which starts the change; the second is the change's test of the
    // new keytab. Without the flag that test would fail too, and the change would end with status
    // 6.
    ops.machineFailure = [&first] {
        if (first) {
            first = false;
            throw KerberosException(KRB5KDC_ERR_PREAUTH_FAILED, "key refused", __FILE__, __LINE__);
        }
    };
    ChangeCapture capture;
    EXPECT_NO_THROW(agent().getInitCreds(false, true, true));
    EXPECT_EQ(agent().pwdChange.status, 2);
    EXPECT_EQ(ops.operations().back(), "storeMachineCreds");
    EXPECT_EQ(RecordCapture::count("Machine password complete: Changed and tested successfully!"), 1U);
}

}  // namespace
}  // namespace vexo::test
