// The standard zone's writers and the RFC 2307 zone schema against the lab's
// dc1. Writers run in vx-zone6c (so vx-zone6's listings stay as the data set
// has them) on a user and a computer each test makes with samba-tool and
// deletes again, with whatever it wrote below the zone; the computer's
// password is random and kept in memory, for a ticket of its own. Lookups
// of vx-zone7 read r2alice and r2staff through a "KIV_RFC_2307:7" schema.
// What the directory holds afterwards is read with python3-samba from the
// DC's database. Each body runs in a child on a /var of its own, through
// the agent's caching binding over a directory binding (the agent's machine
// cache a copy of the administrator's).
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "adobject/entry_value.h"
#include "agent/adagent.h"
#include "cache/adcachebind.h"
#include "objecthelper/computeroh.h"
#include "objecthelper/extschema.h"
#include "runtime/error_util.h"
#include "runtime/ulkexcept.h"
#include "schema/kivschema.h"
#include "tests/net/peer/peer_lab.h"
#include "tests/objecthelper/doubles/counting_ad_binding.h"
#include "tests/objecthelper/support/lab_client.h"
#include "tests/objecthelper/support/nis_zone_session.h"
#include "tests/support/lab.h"
#include "tests/support/lab_agent_setup.h"
#include "tests/support/netenv.h"
#include "tests/wire/unit/oracle.h"
#include "wire/dn.h"
#include "wire/guid.h"

namespace vexo::test::writers {
namespace {

// The account's name and its Unix name differ on purpose: the extension's CN has to come from the
// Unix name, and a mix-up would show in its DN.
const std::string USER = "vx-w71user";
const std::string UNIX_NAME = "w71user";
const std::string COMPUTER = "vx-w71comp";

std::string base(const Lab& lab) { return domainToDN(lab.domain()); }
std::string zone6c(const Lab& lab) { return "CN=vx-zone6c,CN=Zones," + base(lab); }
std::string zone7(const Lab& lab) { return "CN=vx-zone7,CN=Zones," + base(lab); }
std::string userDN(const Lab& lab) { return "CN=" + USER + ",OU=vexo," + base(lab); }
std::string computerDN(const Lab& lab) { return "CN=" + COMPUTER + ",OU=vexo," + base(lab); }
// Set as the computer's dNSHostName and then expected as the CN of its extension, so both sides
// must come from here.
std::string hostName(const Lab& lab) { return COMPUTER + "." + lab.domain(); }

// Attribute -> values of one entry (base scope) as python3-samba reads them
// from the DC's database; "dn" holds its DN, "sd" one line per access entry
// of the DACL ("type flags mask objectType trustee"). Empty when it is gone.
std::map<std::string, std::vector<std::string>> entry(const Lab& lab, const std::string& dn)
{
    // The script gets the DC's directory and the DN as two input lines and opens the database file
    // itself, so neither access rights nor the code under test can colour the answer. A search
    // error, such as a missing entry, becomes an empty result.
    const auto lines = runPythonOracle(R"PY(
import sys, ldb
from samba.samdb import SamDB
from samba.auth import system_session
from samba.param import LoadParm
from samba.ndr import ndr_unpack
from samba.dcerpc import security
dc = sys.stdin.readline().strip()
dn = sys.stdin.readline().strip()
lp = LoadParm()
lp.load(dc + "/etc/smb.conf")
db = SamDB(url=dc + "/private/sam.ldb", session_info=system_session(), lp=lp)
try:
    res = db.search(base=dn, scope=ldb.SCOPE_BASE,
                    attrs=["objectClass", "displayName", "keywords", "uSNCreated", "objectGUID", "uidNumber",
                           "description", "nTSecurityDescriptor"])
except ldb.LdbError:
    res = []
for m in res:
    print("dn\t%s" % m.dn)
    for name in ("objectClass", "displayName", "keywords", "uSNCreated", "uidNumber", "description"):
        for v in m.get(name, []):
            print("%s\t%s" % (name, v))
    print("objectGUID\t%s" % db.schema_format_value("objectGUID", m["objectGUID"][0]).decode())
    sd = ndr_unpack(security.descriptor, m["nTSecurityDescriptor"][0])
    for a in sd.dacl.aces:
        kind = str(a.object.type) if a.type == security.SEC_ACE_TYPE_ACCESS_ALLOWED_OBJECT else "-"
        print("sd\t%d %d 0x%x %s %s" % (a.type, a.flags, a.access_mask, kind, a.trustee))
)PY",
                                       {lab.dir() + "/dc", dn}, false);
    std::map<std::string, std::vector<std::string>> out;
    for (const std::string& line : lines) {
        // Only the first tab splits, so a value may hold tabs itself. Several lines with the same
        // name collect as the values of one attribute, and lines without a tab are skipped.
        const std::size_t tab = line.find('\t');
        if (tab != std::string::npos)
            out[line.substr(0, tab)].push_back(line.substr(tab + 1));
    }
    return out;
}

// An absent attribute reads as an empty string, so a missing entry fails a comparison with a plain
// message and does not throw.
std::string first(const std::map<std::string, std::vector<std::string>>& values, const std::string& name)
{
    const auto found = values.find(name);
    return found == values.end() || found->second.empty() ? std::string() : found->second.front();
}

// The directory promises no order among the values of an attribute, so they are compared as a set.
// Only the values have to match, not their order.
std::set<std::string> asSet(const std::map<std::string, std::vector<std::string>>& values, const std::string& name)
{
    const auto found = values.find(name);
    return found == values.end() ? std::set<std::string>() : std::set<std::string>(found->second.begin(),
                                                                                    found->second.end());
}

// The objectSid of an account, read from the DC's database.
std::string sidOf(const Lab& lab, const std::string& account)
{
    // The search goes by sAMAccountName, so a computer must be asked for with its trailing dollar
    // sign. Both writer tests of the standard zone check for an empty answer before using it.
    const ToolResult result = runTool({"ldbsearch", "-H", lab.dir() + "/dc/private/sam.ldb", "-b", base(lab),
                                       "(sAMAccountName=" + account + ")", "objectSid"},
                                      "", false);
    return firstValues(result.output)["objectSid"];
}

std::string randomPassword()
{
    std::random_device device;
    std::mt19937_64 draw(device());
    static const char alphabet[] = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    // The fixed start brings an upper case letter, a lower case letter, a digit and a symbol, so
    // the domain's complexity rule is met whatever is drawn.
    std::string password = "Vx7-";
    // 24 draws make 28 characters in all. The alphabet holds no quote, blank or dollar sign, so
    // the password can stand between single quotes in a shell command. The length minus one keeps
    // the closing NUL out of the draw.
    for (int i = 0; i < 24; ++i)
        password.push_back(alphabet[draw() % (sizeof alphabet - 1)]);
    return password;
}

// The test's own user and computer (enabled, dNSHostName set, a random
// password kept here), made with samba-tool under an administrator ticket
// and deleted at the end with everything the test wrote below vx-zone6c
// and vx-zone7.
class LabObjects {
public:
    // m_admin is built from m_dir, so m_dir has to stay declared before it. The Lab is kept by
    // reference and must outlive this object.
    explicit LabObjects(const Lab& lab) : m_lab(lab), m_admin("FILE:" + m_dir.path() + "/admin.ccache")
    {
        kinitLabAdministrator(lab, m_admin);
        // Clears what an interrupted run left behind, since creating an existing account would
        // fail. It matters after a throw below too: the destructor does not run for a half-built
        // object.
        cleanUp();
        std::string out;
        if (samba("user create " + USER + " --random-password --userou=OU=vexo", &out) != 0)
            throw std::runtime_error("user create: " + out);
        if (samba("computer create " + COMPUTER + " --computerou=OU=vexo", &out) != 0)
            throw std::runtime_error("computer create: " + out);
        // Within the single quotes the shell leaves the dollar sign of the account name alone. The
        // password is set before the account is enabled, so it is never enabled with one this
        // object does not know.
        if (samba("user setpassword '" + COMPUTER + "$' --newpassword='" + password + "'", &out) != 0)
            throw std::runtime_error("setpassword: " + out);
        if (samba("user enable '" + COMPUTER + "$'", &out) != 0)
            throw std::runtime_error("user enable: " + out);
        // The extension and the computer zone are named after this attribute, so it must be there
        // before a test reads the computer as a target.
        modify("dn: " + computerDN(lab) + "\nchangetype: modify\nreplace: dNSHostName\ndNSHostName: " + hostName(lab) +
               "\n");
    }
    ~LabObjects() { cleanUp(); }
    LabObjects(const LabObjects&) = delete;
    LabObjects& operator=(const LabObjects&) = delete;

    // An LDIF change over LDAP with a ticket from cache (the administrator's
    // by default): the tool's exit status and output.
    ToolResult modifyAs(const std::string& cache, const std::string& ldif) const
    {
        // The ticket cache is chosen for this one command through its environment, and the LDIF
        // goes in on standard input. A refusal comes back as a result and not as an exception,
        // because one test expects it.
        return runTool({"sh", "-c",
                        "KRB5CCNAME=" + cache + " ldbmodify -H ldap://" + m_lab.dcName() +
                            " --use-kerberos=required"},
                       ldif);
    }
    void modify(const std::string& ldif) const
    {
        // For changes that have to succeed, so a failing tool ends the test with its output.
        const ToolResult result = modifyAs(m_admin, ldif);
        if (result.exitCode != 0)
            throw std::runtime_error("ldbmodify: " + result.output);
    }
    // The computer's own ticket, in a cache of its own.
    std::string computerTicket() const
    {
        // A cache apart from the administrator's, which would otherwise be overwritten and leave
        // the later clean-up and changes under the wrong identity.
        const std::string cache = "FILE:" + m_dir.path() + "/computer.ccache";
        // The password is handed over on standard input and does not appear on the command line.
        const ToolResult kinit =
            runTool({"sh", "-c", "KRB5CCNAME=" + cache + " kinit '" + COMPUTER + "$@" + m_lab.realm() + "'"},
                    password + "\n");
        if (kinit.exitCode != 0)
            throw std::runtime_error("kinit " + COMPUTER + "$: " + kinit.output);
        return cache;
    }

    // Initialised before the constructor body runs, which needs it for setpassword, and const so
    // that computerTicket later uses the same one.
    const std::string password = randomPassword();

private:
    // The arguments go into a shell line as they are, so callers quote names that hold a dollar
    // sign themselves. The output is filled on success as well as on failure.
    int samba(const std::string& args, std::string* out) const
    {
        const ToolResult result = runTool({"sh", "-c",
                                           "KRB5CCNAME=" + m_admin + " samba-tool " + args + " -H ldap://" +
                                               m_lab.dcName() + " --use-kerberos=required -s " + m_lab.dir() +
                                               "/client/smb.conf"});
        *out = result.output;
        return result.exitCode;
    }
    void cleanUp()
    {
        // Works on the DC's database file and not over LDAP, so no ticket is needed, neither on
        // the first call nor from the destructor.
        const std::string db = m_lab.dir() + "/dc/private/sam.ldb";
        // Each entry goes with all below it, as a computer zone has containers of its own. Most of
        // these do not exist in a given run, so the result is ignored. A test that writes under a
        // new name must add its DN here, or the next run finds the object still there.
        for (const std::string& dn :
             {"CN=" + UNIX_NAME + ",CN=Users," + zone6c(m_lab), "CN=" + UNIX_NAME + "2,CN=Users," + zone6c(m_lab),
              "CN=a\\,b,CN=Users," + zone6c(m_lab), "CN=c\\,d,CN=Users," + zone6c(m_lab),
              "CN=" + hostName(m_lab) + ",CN=Computers," + zone6c(m_lab),
              "CN=" + hostName(m_lab) + ":zone,CN=Computers," + zone6c(m_lab),
              "CN=" + UNIX_NAME + ",CN=Users," + zone7(m_lab), userDN(m_lab), computerDN(m_lab)})
            (void)runTool({"ldbdel", "-r", "-H", db, dn}, "", false);
    }

    const Lab& m_lab;
    ScratchDir m_dir{"zone-writers"};
    std::string m_admin;
};

// The account through the directory binding, as a zone target.
ADObject target(ZoneSession& session, const std::string& dn, int extensionType)
{
    const char* const attrs[] = {"objectSid", "objectClass", "objectCategory", "sAMAccountName", "dNSHostName",
                                 "displayName", nullptr};
    // Only these attributes are asked for. The SID gives the parent link, and dNSHostName gives a
    // computer's extension its name.
    ADObject account = session.reads->fetch(dn, attrs, "(objectclass=*)", false);
    // A throw is used because gtest's fatal assertions can only stand in functions that return
    // nothing.
    if (!account)
        throw std::runtime_error("no " + dn);
    // Not an attribute of the account but a mark for the schema: 1 has it treated as a user, 2 as
    // a computer.
    account["_ExtensionsFilter"] = extensionType;
    return account;
}

ADObject userTarget(ZoneSession& session, const Lab& lab, const std::string& unixName)
{
    // Reads the account anew for each call, so no target carries over what an earlier writer call
    // may have changed in it. Only the name and the home directory built from it vary; the ids and
    // the shell are fixed for the checks on the keywords.
    ADObject user = target(session, userDN(lab), 1);
    user["_UnixName"] = unixName;
    user["_Uid"] = "64001";
    user["_Gid"] = "64000";
    user["_LoginShell"] = "/bin/sh";
    user["_HomeDirectory"] = "/home/" + unixName;
    return user;
}

// The DC sets uSNCreated when an object is made and never changes it, so a different number means
// a different object under the same DN. An object that is not there gives an empty string, which
// the rename check relies on.
std::string usnCreated(ZoneSession& session, const std::string& dn)
{
    const char* const attrs[] = {"uSNCreated", nullptr};
    return entryValue(session.reads->fetch(dn, attrs, "(objectclass=*)", false), "uSNCreated");
}

std::shared_ptr<ExtSchema> zone6cSchema(const Lab& lab) { return createSchema("Dynamic_Schema_2_0:6", zone6c(lab), 1); }

TEST(ZoneWritersPeer, UserExtensionAddedReplacedRenamedRemoved)
{
    const Lab lab = Lab::fromEnvironment();
    LabObjects objects(lab);
    const std::string sid = sidOf(lab, USER);
    ASSERT_FALSE(sid.empty());
    const std::string extDN = "CN=" + UNIX_NAME + ",CN=Users," + zone6c(lab);

    // The body runs in a child, so nothing it computes reaches the variables out here. The results
    // are therefore read from the DC's database once it has ended.
    clientSandbox().run([&] {
        freshNetworkState();
        std::shared_ptr<ExtSchema> schema = zone6cSchema(lab);
        ZoneSession session(lab, schema);
        ADCacheBinding& binding = *session.agent->dcBinding;
        ADObject user = userTarget(session, lab, UNIX_NAME);
        // The last argument decides about an existing extension: with 0 the add is refused, with 1
        // the object is replaced.
        ADObject made = schema->addExtendedObject(user, binding, 0);
        EXPECT_EQ(entryValue(made, "_dn"), extDN);
        const std::string firstUsn = usnCreated(session, extDN);
        ASSERT_FALSE(firstUsn.empty());
        try {
            (void)schema->addExtendedObject(userTarget(session, lab, UNIX_NAME), binding, 0);
            ADD_FAILURE() << "a second add was accepted";
        } catch (const LDAPException& e) {
            // 68 is LDAP's entryAlreadyExists, so the refusal comes from the directory's own
            // answer.
            EXPECT_EQ(e.rc(), 68) << e.what();
        }
        (void)schema->addExtendedObject(userTarget(session, lab, UNIX_NAME), binding, 1);
        const std::string secondUsn = usnCreated(session, extDN);
        // An object that had vanished would also differ from the first number, so the value must
        // be there before the difference means anything.
        EXPECT_FALSE(secondUsn.empty());
        EXPECT_NE(secondUsn, firstUsn) << "replace did not make the object anew";
    });
    const auto added = entry(lab, extDN);
    EXPECT_EQ(first(added, "displayName"), "$VexoUserVersion4");
    // The writer names serviceConnectionPoint, and the directory adds the classes above it.
    EXPECT_EQ(asSet(added, "objectClass"), (std::set<std::string>{"top", "leaf", "connectionPoint",
                                                                   "serviceConnectionPoint"}));
    // In a version 6 zone all Unix attributes sit in keywords as name:value. The parent link holds
    // the account's SID and is what ties the extension to it.
    EXPECT_EQ(asSet(added, "keywords"),
              (std::set<std::string>{"gid:64000", "home:/home/" + UNIX_NAME, "login:" + UNIX_NAME,
                                     "parentLink:" + sid, "shell:/bin/sh", "uid:64001"}));

    clientSandbox().run([&] {
        freshNetworkState();
        std::shared_ptr<ExtSchema> schema = zone6cSchema(lab);
        ZoneSession session(lab, schema);
        ADCacheBinding& binding = *session.agent->dcBinding;
        // The target gives only the new name and nothing of the old one, so the existing extension
        // has to be found through the account it belongs to.
        ADObject renamed = userTarget(session, lab, UNIX_NAME + "2");
        (void)schema->updateExtendedObject(renamed, binding, -1);
        // Checked within the child because the next step removes the object again.
        EXPECT_FALSE(usnCreated(session, "CN=" + UNIX_NAME + "2,CN=Users," + zone6c(lab)).empty()) << "not renamed";
        // The account must be without an extension before the next add gives it one under another
        // name.
        schema->removeExtendedObject(userTarget(session, lab, UNIX_NAME + "2"), binding);
        ADObject comma = userTarget(session, lab, "a,b");
        // A comma would end the RDN, so it is escaped in the DN: the name a,b becomes CN=a\,b.
        EXPECT_EQ(entryValue(schema->addExtendedObject(comma, binding, 0), "_dn"), "CN=a\\,b,CN=Users," + zone6c(lab));
    });
    // The rename has to move the object: one left behind under the old name would be a second
    // extension of the same account.
    EXPECT_TRUE(entry(lab, extDN).empty()) << "the old name is still there";
    EXPECT_TRUE(entry(lab, "CN=" + UNIX_NAME + "2,CN=Users," + zone6c(lab)).empty()) << "not removed";
    const auto comma = entry(lab, "CN=a\\,b,CN=Users," + zone6c(lab));
    EXPECT_EQ(first(comma, "dn"), "CN=a\\,b,CN=Users," + zone6c(lab));
    // The keyword keeps the name as it is, without the backslash, since the escape belongs to the
    // DN alone.
    EXPECT_EQ(asSet(comma, "keywords").count("login:a,b"), 1U);

    // A rename to a name holding a comma keeps one RDN too.
    clientSandbox().run([&] {
        freshNetworkState();
        std::shared_ptr<ExtSchema> schema = zone6cSchema(lab);
        ZoneSession session(lab, schema);
        (void)schema->updateExtendedObject(userTarget(session, lab, "c,d"), *session.agent->dcBinding, -1);
    });
    // Follows on from the extension the previous child left as a,b. This child starts with a state
    // of its own and knows that object only from the directory.
    EXPECT_TRUE(entry(lab, "CN=a\\,b,CN=Users," + zone6c(lab)).empty()) << "not renamed";
    const auto renamed = entry(lab, "CN=c\\,d,CN=Users," + zone6c(lab));
    EXPECT_EQ(first(renamed, "dn"), "CN=c\\,d,CN=Users," + zone6c(lab));
    EXPECT_EQ(asSet(renamed, "keywords").count("login:c,d"), 1U);
}

// The entries of the computer's SID in a DACL read by entry().
std::vector<std::string> computerEntries(const std::map<std::string, std::vector<std::string>>& values,
                                         const std::string& sid)
{
    std::vector<std::string> out;
    // An entry that is gone has no sd lines, so the answer is empty then too. Callers that need
    // the entry to exist have to check that apart.
    const auto found = values.find("sd");
    if (found == values.end())
        return out;
    for (const std::string& line : found->second) {
        // The trustee stands last on each line, so a line belongs to the computer when it ends
        // with the SID. The size test comes first because the subtraction would wrap around on a
        // shorter line. For a SID of 45 characters the comparison starts 45 before the end.
        if (line.size() > sid.size() && line.compare(line.size() - sid.size(), sid.size(), sid) == 0)
            out.push_back(line);
    }
    return out;
}

TEST(ZoneWritersPeer, ComputerExtensionAccessAndComputerZone)
{
    const Lab lab = Lab::fromEnvironment();
    LabObjects objects(lab);
    // Computer accounts carry a dollar sign at the end of sAMAccountName, without which the search
    // finds nothing.
    const std::string sid = sidOf(lab, COMPUTER + "$");
    ASSERT_FALSE(sid.empty());
    const std::string extDN = "CN=" + hostName(lab) + ",CN=Computers," + zone6c(lab);
    const std::string zoneDN = "CN=" + hostName(lab) + ":zone,CN=Computers," + zone6c(lab);

    clientSandbox().run([&] {
        freshNetworkState();
        std::shared_ptr<ExtSchema> schema = zone6cSchema(lab);
        ZoneSession session(lab, schema);
        ADObject computer = target(session, computerDN(lab), 2);
        EXPECT_EQ(entryValue(schema->addExtendedObject(computer, *session.agent->dcBinding, 0), "_dn"), extDN);
    });
    // A new computer extension holds the parent link and nothing else, so the cpus keyword seen
    // later can only come from the computer's own change.
    EXPECT_EQ(asSet(entry(lab, extDN), "keywords"), std::set<std::string>{"parentLink:" + sid});

    // A replace drops all earlier values, so the parent link is written again beside the new
    // keyword. Without it the extension would lose its tie to the account.
    const std::string change = "dn: " + extDN + "\nchangetype: modify\nreplace: keywords\nkeywords: parentLink:" +
                               sid + "\nkeywords: cpus:1\n";
    const std::string ticket = objects.computerTicket();
    const ToolResult refused = objects.modifyAs(ticket, change);
    EXPECT_NE(refused.exitCode, 0);
    // 50 is LDAP's insufficientAccessRights. Checking the number rules out a failure for another
    // reason, such as a bad ticket or a wrong DN.
    EXPECT_NE(refused.output.find("LDAP error 50"), std::string::npos) << refused.output;
    // Shows that the computer has no entry of its own yet, so those found further down come from
    // updateSecDesc4Extension.
    EXPECT_TRUE(computerEntries(entry(lab, extDN), sid).empty());

    clientSandbox().run([&] {
        freshNetworkState();
        std::shared_ptr<ExtSchema> schema = zone6cSchema(lab);
        ZoneSession session(lab, schema);
        ADObject computer = target(session, computerDN(lab), 2);
        ADObject extension = session.reads->fetch(extDN, getExtensionObjectAttrs(), "(objectclass=*)", false);
        // Leaves only the lambda and not the whole test, so the checks after the child still run.
        ASSERT_TRUE(extension);
        schema->updateSecDesc4Extension(session.reads, computer, extension);
        // The helper's forward reaches the same schema: nothing added again.
        ComputerObjectHelper::updateSecDesc4Extension(*session.reads, computer, extension);
    });
    const std::vector<std::string> granted = computerEntries(entry(lab, extDN), sid);
    // Exactly two lines after two calls: the second found the entries in place and added none.
    // Each is bound to one object type, so the computer gains rights on two single attributes and
    // not on the whole object.
    EXPECT_EQ(granted, (std::vector<std::string>{"5 0 0x30 bf967993-0de6-11d0-a285-00aa003049e2 " + sid,
                                                 "5 0 0x30 bf967953-0de6-11d0-a285-00aa003049e2 " + sid}));
    // The same change as before, now under a new ticket. Only the access entries have altered in
    // between, so they are what lets it through.
    const ToolResult accepted = objects.modifyAs(objects.computerTicket(), change);
    EXPECT_EQ(accepted.exitCode, 0) << accepted.output;
    EXPECT_EQ(asSet(entry(lab, extDN), "keywords"), (std::set<std::string>{"parentLink:" + sid, "cpus:1"}));

    std::string firstGuid;
    clientSandbox().run([&] {
        freshNetworkState();
        std::shared_ptr<ExtSchema> schema = zone6cSchema(lab);
        ZoneSession session(lab, schema);
        ADCacheBinding& binding = *session.agent->dcBinding;
        ADObject computer = target(session, computerDN(lab), 2);
        // The parent zone is read with the zone attributes, as makeComputerZone takes it as an
        // object and not as a DN.
        ADObject parent = session.reads->fetch(zone6c(lab), getZoneObjectAttrs(), "(objectclass=*)", false);
        ASSERT_TRUE(parent);
        // The last argument says whether an existing computer zone may be made anew. With false a
        // second call has to fail, as tried below.
        ADObject made = schema->makeComputerZone(computer, parent, binding, false);
        EXPECT_EQ(entryValue(made, "_dn"), zoneDN);
        // The zone is of use only with its containers, so each of the four must have been made
        // along with it.
        for (const char* name : {"Groups", "Users", "LocalGroups", "LocalUsers"}) {
            EXPECT_TRUE(session.reads->fetch(std::string("CN=") + name + "," + zoneDN, getZoneObjectAttrs(),
                                             "(objectclass=*)", false))
                << name;
        }
        try {
            (void)schema->makeComputerZone(computer, parent, binding, false);
            ADD_FAILURE() << "an existing computer zone was made again";
        } catch (const AlreadyException& e) {
            // The exception's text is the bare DN of the zone in the way, so a caller can name it
            // without taking a message apart.
            EXPECT_EQ(std::string(e.what()), zoneDN);
            EXPECT_EQ(e.rc(), 5);
        }
    });
    const auto madeZone = entry(lab, zoneDN);
    // Kept from the parent's own read, since a value stored within the child would be lost.
    firstGuid = first(madeZone, "objectGUID");
    ASSERT_FALSE(firstGuid.empty());
    EXPECT_EQ(first(madeZone, "displayName"), "$VexoComputerZoneVersion1");
    // A computer zone keeps its parent link in description, where an extension has it in keywords.
    EXPECT_EQ(asSet(madeZone, "description").count("parentLink:" + sid), 1U);

    clientSandbox().run([&] {
        freshNetworkState();
        std::shared_ptr<ExtSchema> schema = zone6cSchema(lab);
        ZoneSession session(lab, schema);
        ADObject computer = target(session, computerDN(lab), 2);
        ADObject parent = session.reads->fetch(zone6c(lab), getZoneObjectAttrs(), "(objectclass=*)", false);
        (void)schema->makeComputerZone(computer, parent, *session.agent->dcBinding, true);
    });
    const std::string secondGuid = first(entry(lab, zoneDN), "objectGUID");
    EXPECT_FALSE(secondGuid.empty());
    // A GUID is given once for the life of an object, so a new one under the same DN proves that
    // the zone was deleted and made again, not just updated.
    EXPECT_NE(secondGuid, firstGuid);
    // Deleting the old zone took its containers with it, so the second run must have made them
    // again too.
    EXPECT_FALSE(entry(lab, "CN=LocalUsers," + zoneDN).empty());
}

TEST(Rfc2307ZonePeer, LookupsAndANewUserExtension)
{
    const Lab lab = Lab::fromEnvironment();
    LabObjects objects(lab);
    const auto zone = entry(lab, zone7(lab));
    // The GUID is all the schema below is given to find its zone.
    const std::string zoneGuid = first(zone, "objectGUID");
    ASSERT_FALSE(zoneGuid.empty());
    const std::string alice = sidOf(lab, "vx-alice");
    const std::string extDN = "CN=" + UNIX_NAME + ",CN=Users," + zone7(lab);

    clientSandbox().run([&] {
        freshNetworkState();
        // The DN is left empty here and the zone is set through its GUID, so the lookups also
        // prove that the schema gets from the GUID to the right zone.
        std::shared_ptr<ExtSchema> made = createSchema("KIV_RFC_2307:7", "", 1);
        made->setZoneGuid(zoneGuid, true);
        ZoneSession session(lab, made);
        ExtSchema& schema = *made;
        EXPECT_EQ(schema.getType(), "KIV_RFC_2307");
        CacheOps ops = 0x3;
        // The id is stored on the extension below the zone, yet the object found is the account
        // itself: its DN is that of vx-alice, with the Unix values of r2alice laid over it.
        ADObject user = schema.findByUnixID(63001, "Person", ops);
        ASSERT_TRUE(user);
        EXPECT_EQ(entryValue(user, "_dn"), "CN=vx-alice,OU=vexo," + base(lab));
        EXPECT_EQ(entryValue(user, "_UnixName"), "r2alice");
        EXPECT_EQ(entryValue(user, "_Uid"), "63001");
        // Groups go the same way by gidNumber: 63100 belongs to r2staff in the zone and leads to
        // the account vx-staff.
        ADObject group = schema.findByUnixID(63100, "Group", ops);
        ASSERT_TRUE(group);
        EXPECT_EQ(entryValue(group, "_dn"), "CN=vx-staff,OU=vexo," + base(lab));

        // The same target as in the standard zone, so what differs in the written object is the
        // work of the schema.
        ADObject mine = userTarget(session, lab, UNIX_NAME);
        EXPECT_EQ(entryValue(schema.addExtendedObject(mine, *session.agent->dcBinding, 0), "_dn"), extDN);
    });
    const auto written = entry(lab, extDN);
    // The directory lists the parent classes too, so only the presence of the posix class is
    // checked.
    EXPECT_EQ(asSet(written, "objectClass").count("posixAccount"), 1U);
    // The uid is an attribute of its own in this zone, where the standard zone writes it as the
    // keyword uid:64001.
    EXPECT_EQ(first(written, "uidNumber"), "64001");
    EXPECT_EQ(first(written, "displayName"), "$VexoUserVersion5");
    EXPECT_FALSE(alice.empty());
}

}  // namespace
}  // namespace vexo::test::writers
