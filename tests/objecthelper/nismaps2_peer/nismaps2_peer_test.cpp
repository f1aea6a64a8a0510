// The Solaris attribute, bootparams, printers, project, mail-aliases and
// automount maps against the lab's dc1: the finders and the name-service
// filters over the zone "vexozone" of the directory data set, checked
// against what ldbsearch reads from the DC's own database; with dc1's LDAP
// ports rejected every lookup answers nothing (the automount lookups an
// object without attributes). Each body runs in a child on a /var of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "objecthelper/ad_object_helper.h"
#include "objecthelper/automountobjecthelper.h"
#include "objecthelper/execattrobjecthelper.h"
#include "objecthelper/printerobjecthelper.h"
#include "objecthelper/projectobjecthelper.h"
#include "tests/net/peer/peer_lab.h"
#include "tests/objecthelper/support/nis_zone_session.h"
#include "tests/support/ldap_reject.h"
#include "tests/support/netenv.h"

namespace vexo::test {
namespace {

// The values of attr of the entries filter finds below the zone's NIS maps,
// in the order ldbsearch reads them from the DC's database (folded lines
// joined).
std::vector<std::string> storedBy(const Lab& lab, const std::string& filter, const std::string& attr)
{
    // Opens the database file of the controller directly rather than asking over LDAP, so the
    // expected values do not depend on the client code under test.
    const ToolResult result = runTool({"ldbsearch", "-k", "yes", "-H", lab.dir() + "/dc/private/sam.ldb", "-b",
                                       "CN=NisMaps," + zoneDN(lab), filter, attr},
                                      "", false);
    std::vector<std::string> lines;
    std::istringstream in(result.output);
    for (std::string line; std::getline(in, line);) {
        // LDIF folds a long value onto lines that begin with one space. Removing that space and
        // appending the rest restores the value, and the check for an empty list protects back().
        if (!line.empty() && line[0] == ' ' && !lines.empty())
            lines.back() += line.substr(1);
        else
            lines.push_back(line);
    }
    std::vector<std::string> values;
    for (const std::string& line : lines) {
        // Matches at the start of the line and in the given case, so attr must be spelled as the
        // tool prints it. "cn: am-star" gives "am-star". A value printed in base64 has two colons
        // after the name and is left out.
        if (line.rfind(attr + ": ", 0) == 0)
            values.push_back(line.substr(attr.size() + 2));
    }
    return values;
}

std::vector<std::string> stored(const Lab& lab, const std::string& cn, const std::string& attr)
{
    // The cn goes into the filter unescaped, so callers must pass names without filter characters.
    // An unknown name gives an empty vector.
    return storedBy(lab, "(cn=" + cn + ")", attr);
}

std::string values(ADObject entry, const char* name)
{
    // A null entry and a missing attribute give the same marker, which differs from the empty
    // string of an attribute that is present but empty.
    if (!entry || !entry.attributeExists(name, true))
        return "<absent>";
    std::string text;
    for (const std::string& value : entry[name].m_values)
        text += (text.empty() ? "" : "|") + value;
    return text;
}

std::string sortedCns(const ADObjectList& list)
{
    std::vector<std::string> cns;
    for (ADObject entry : *list)
        cns.push_back(cnOf(entry));
    // Sorted because the order in which the directory returns entries is not what these tests
    // check. Each name is followed by a space, so a single hit reads "x-act " and an empty list
    // gives "".
    std::sort(cns.begin(), cns.end());
    std::string text;
    for (const std::string& cn : cns)
        text += cn + " ";
    return text;
}

std::string byFilter(DSObjectType type, const std::string& base, const std::string& filter)
{
    // Takes the way of the name-service filters, so its results can be set against those of the
    // finders for the same data.
    return sortedCns(ADObjectHelper::findByFilter(type, base, filter));
}

TEST(NisColonMapsPeer, ExecAttrAndTheOtherSolarisMaps)
{
    const Lab lab = Lab::fromEnvironment();
    // Checks the stored data before any lookup, so that a changed data set fails here and is not
    // mistaken for a finder error. The empty fields between the colons matter for the absent
    // attribute tested below.
    ASSERT_EQ(std::vector<std::string>{"Network Management:suser:cmd:::/usr/sbin/ifconfig:uid=0"},
              stored(lab, "x-netmgmt", "adminDescription"));
    // The stored text is bob:a\:b::, where the escaped colon belongs to the second field and does
    // not end it.
    ASSERT_EQ(std::vector<std::string>{"bob:a\\:b::"}, stored(lab, "ua-bob", "adminDescription"));
    clientSandbox().run([&] {
        freshNetworkState();
        ZoneSession session(lab);
        const CacheOps ops = 0x007;
        ExecAttrObjectHelper& exec = ExecAttrObjectHelper::instance();
        // No entry is stored for this exact id, so the answer comes from the second search, the
        // one for its directory.
        EXPECT_EQ("x-basic-bin1 x-basic-bin2 ", sortedCns(exec.findById("/usr/bin/passwd", "suser", "cmd", ops)));
        const auto searches = session.reads->take();
        // ASSERT inside the lambda leaves the lambda alone; the rest of this body is skipped, not
        // the code of the test around it.
        ASSERT_EQ(2u, searches.size()) << "the exact id, then its directory";
        for (const auto& [filter, base] : searches)
            EXPECT_EQ("CN=exec_attr,CN=NisMaps," + zoneDN(lab), base) << filter;
        // x-basic-all has the same policy and type but is missing from the answer for passwd, so
        // the lookup stops at the first step that finds something.
        EXPECT_EQ("x-basic-all ", sortedCns(exec.findById("/sbin/halt", "suser", "cmd", ops)));
        EXPECT_EQ("x-netmgmt ",
                  sortedCns(exec.findByNameAndId("Network Management", "/usr/sbin/ifconfig", "suser", "cmd", ops)));
        EXPECT_EQ("x-act ", sortedCns(exec.findById("a;b;c;d;e", "suser", "act", ops)));
        // Without an id there is no narrowing by path, so all three entries of the profile are
        // returned, the two for the directory and the general one.
        EXPECT_EQ("x-basic-all x-basic-bin1 x-basic-bin2 ", sortedCns(exec.findByName("Basic", "suser", "cmd", ops)));
        ADObjectList netmgmt = exec.findByName("Network Management", "suser", "cmd", ops);
        ASSERT_EQ(1u, netmgmt->size());
        // An empty field yields no attribute at all, rather than one with an empty value.
        EXPECT_EQ("<absent>", values(netmgmt->front(), "_execAttrRes1"));
        EXPECT_EQ("/usr/sbin/ifconfig", values(netmgmt->front(), "_execAttrId"));
        EXPECT_EQ("uid=0", values(netmgmt->front(), "_execAttrAttr"));

        // The id in a name-service filter gets the same fallback to the directory as findById:
        // both give the same two entries.
        EXPECT_EQ("x-basic-bin1 x-basic-bin2 ",
                  byFilter(DS_EXEC_ATTR, "",
                           "(&(_execAttrPolicy=suser)(_execAttrType=cmd)(_execAttrId=/usr/bin/passwd))"));
        EXPECT_EQ("x-netmgmt ", byFilter(DS_EXEC_ATTR, "",
                                         "(&(_execAttrName=Network Management)(_execAttrPolicy=suser)"
                                         "(_execAttrType=cmd)(_execAttrId=/usr/sbin/ifconfig))"));
        EXPECT_EQ("au-alice ", byFilter(DS_AUDIT_USER, "", "(_auUserName=alice)"));
        EXPECT_EQ("pa-basic ", byFilter(DS_PROF_ATTR, "", "(_profAttrName=Basic)"));
        EXPECT_EQ("aa-admin ", byFilter(DS_AUTH_ATTR, "", "(_authAttrName=solaris.admin)"));
        EXPECT_EQ("ua-bob ", byFilter(DS_USER_ATTR, "", "(_userAttrName=bob)"));
        ADObjectList bob = ADObjectHelper::findByFilter(DS_USER_ATTR, "", "(_userAttrName=bob)");
        ASSERT_EQ(1u, bob->size());
        // The value keeps its backslash; splitting the fields respects the escape but does not
        // remove it.
        EXPECT_EQ("a\\:b", values(bob->front(), "_userAttrQualifier"));
        ADObjectList alice = ADObjectHelper::findByFilter(DS_AUDIT_USER, "", "(_auUserName=alice)");
        ASSERT_EQ(1u, alice->size());
        EXPECT_EQ("lo", values(alice->front(), "_auUserAlways"));
        EXPECT_EQ("<absent>", values(alice->front(), "_auUserNever"));
    });
}

TEST(NisOtherMapsPeer, BootparamsPrintersProjectsAndAliases)
{
    const Lab lab = Lab::fromEnvironment();
    // The fourth field is a list of users and the fifth is empty. The last contains commas of its
    // own, which must not be taken for list separators.
    ASSERT_EQ(std::vector<std::string>{"web:100:Web servers:alice,bob::task.max-lwps=(privileged,100,deny)"},
              stored(lab, "pj-web", "adminDescription"));
    ASSERT_EQ(std::vector<std::string>{"staff: :include:/etc/mail/staff, root"},
              stored(lab, "al-staff", "adminDescription"));
    clientSandbox().run([&] {
        freshNetworkState();
        ZoneSession session(lab);
        const CacheOps ops = 0x007;
        EXPECT_EQ("pr-lp1", cnOf(PrinterObjectHelper::instance().findPrinterByAlias("laser", ops)));
        // The map has a printer entry, but none with this alias, and the finder answers null
        // rather than an empty object.
        EXPECT_EQ("<none>", cnOf(PrinterObjectHelper::instance().findPrinterByAlias("ink", ops)));
        EXPECT_EQ("pr-lp1 ", byFilter(DS_PRINTER, "", "(_printerAliases=lp)"));
        EXPECT_EQ("pr-lp1 ", byFilter(DS_PRINTER, "", "(_printerName=lp1)"));
        ADObject project = ProjectObjectHelper::instance().findProjectById(100, ops);
        EXPECT_EQ("pj-web", cnOf(project));
        // The comma-separated users become two values, joined here by the bar, while the attribute
        // field checked next stays one value despite its commas.
        EXPECT_EQ("alice|bob", values(project, "_projectUsers"));
        EXPECT_EQ("task.max-lwps=(privileged,100,deny)", values(project, "_projectAttr"));
        EXPECT_EQ("<none>", cnOf(ProjectObjectHelper::instance().findProjectById(101, ops)));
        EXPECT_EQ("pj-web ", byFilter(DS_PROJECT, "", "(_projectProjid=100)"));
        EXPECT_EQ("pj-web ", byFilter(DS_PROJECT, "", "(_projectName=web)"));
        ADObjectList postmaster = ADObjectHelper::findByFilter(DS_ALIAS, "", "(_aliasName=postmaster)");
        ASSERT_EQ(1u, postmaster->size());
        EXPECT_EQ("root|admin", values(postmaster->front(), "_aliasMembers"));
        ADObjectList staff = ADObjectHelper::findByFilter(DS_ALIAS, "", "(_aliasName=Staff)");
        ASSERT_EQ(1u, staff->size()) << "alias keys ignore case";
        // The stored line also has an :include: member, which is left out of the member list, so
        // root alone remains.
        EXPECT_EQ("root", values(staff->front(), "_aliasMembers"));
        ADObjectList boot = ADObjectHelper::findByFilter(DS_BOOTPARAMS, "", "(_bootparamsName=client1)");
        ASSERT_EQ(1u, boot->size());
        // The trailing space is part of the expected value, so the text must come back without
        // trimming.
        EXPECT_EQ("root=server:/export/root/client1 swap=server:/export/swap ",
                  values(boot->front(), "_bootparamsDesc"));
    });
}

TEST(AutomountPeer, MapsAndEntries)
{
    const Lab lab = Lab::fromEnvironment();
    ASSERT_EQ(std::vector<std::string>{"*"}, stored(lab, "am-star", "description"));
    ASSERT_EQ(std::vector<std::string>{"-rw server:/home/alice"}, stored(lab, "am-alice1", "adminDescription"));
    // alice has two entries; the first the DC returns answers.
    const std::vector<std::string> aliceEntries =
        storedBy(lab, "(&(objectClass=classStore)(description=alice)(displayName=$VexoAutomountVersion1))", "cn");
    // The checks below rely on there being exactly two entries: with one, nothing would show which
    // of them is chosen.
    ASSERT_EQ(2u, aliceEntries.size());
    const std::vector<std::string> firstAlice = stored(lab, aliceEntries.front(), "adminDescription");
    ASSERT_EQ(1u, firstAlice.size());
    clientSandbox().run([&] {
        freshNetworkState();
        ZoneSession session(lab);
        const CacheOps ops = 0x007;
        const std::string mapDN = "CN=auto_home,CN=NisMaps," + zoneDN(lab);
        // The base is given in the ou= form and has to be translated to the container of the map:
        // ou=auto_home,<zone> is searched as CN=auto_home,CN=NisMaps,<zone>, which the loop over
        // the recorded searches confirms.
        ADObjectList alice = ADObjectHelper::findByFilter(DS_AUTOMOUNT, "ou=auto_home," + zoneDN(lab),
                                                          "(_automountKey=alice)");
        ASSERT_EQ(1u, alice->size());
        EXPECT_EQ(aliceEntries.front(), cnOf(alice->front()));
        EXPECT_EQ("alice", values(alice->front(), "_automountKey"));
        EXPECT_EQ(firstAlice.front(), values(alice->front(), "_automountInfo"));
        bool searchedTheMap = false;
        for (const auto& [filter, base] : session.reads->take())
            searchedTheMap = searchedTheMap || (base == mapDN && filter.find("description=alice") != std::string::npos);
        EXPECT_TRUE(searchedTheMap);

        AutomountObjectHelper& entries = AutomountObjectHelper::instance();
        ADObject star = entries.findEntries("auto_home", "*", ops);
        EXPECT_EQ("am-star", cnOf(star)) << "the key is escaped: one entry, not all four";
        // The ampersand is returned as stored; the lookup does not replace it with the key.
        EXPECT_EQ("-rw server:/home/&", values(star, "_automountInfo"));
        EXPECT_EQ("am-bob", cnOf(entries.findEntries("auto_home", "bob", ops)));
        // An unknown key gives an object without attributes, not null, so callers must look at the
        // attributes. It also shows that the finder does not fall back on the "*" entry, which
        // exists in this map.
        ADObject carol = entries.findEntries("auto_home", "carol", ops);
        ASSERT_TRUE(carol);
        EXPECT_TRUE(carol.attributes().empty());

        session.reads->take();
        ADObject map = AutoMapObjectHelper::instance().findMapByName("auto_home", ops);
        ASSERT_TRUE(map);
        // Compared in lower case because the case of a DN carries no meaning and may differ from
        // the one built here.
        EXPECT_EQ(toLower(mapDN), toLower(values(map, "_dn")));
        EXPECT_EQ("auto_home", values(map, "_automountMapName"));
        EXPECT_EQ("auto_home", values(map, "ou"));
        EXPECT_EQ("$VexoAutomountMapVersion1", values(map, "displayName"));
        ADObjectList byName = ADObjectHelper::findByFilter(DS_AUTOMOUNT_MAP, "", "(cn=auto_home)");
        ASSERT_EQ(1u, byName->size());
        EXPECT_EQ("auto_home", values(byName->front(), "_automountMapName"));
        ADObject missing = AutoMapObjectHelper::instance().findMapByName("auto_none", ops);
        // Either form of "not found" is accepted for a map, null or an object without attributes;
        // the DN is printed to help if something was found.
        EXPECT_TRUE(!missing || missing.attributes().empty()) << values(missing, "_dn");
    });
}

TEST(NisMaps2Peer, NothingWhileTheControllerRejectsLdap)
{
    const Lab lab = Lab::fromEnvironment();
    clientSandbox().run([&] {
        freshNetworkState();
        ZoneSession session(lab);
        const CacheOps ops = 0x007;
        // Set up after the session, so that the rejection applies to the lookups below and not to
        // building the session. It must stay in scope until the last of them.
        LdapPortsRejected rejected(lab.dcIp());
        ADObjectList exec = ExecAttrObjectHelper::instance().findById("/usr/bin/passwd", "suser", "cmd", ops);
        // The list itself must exist even when the search fails, as callers go through it without
        // a null check.
        ASSERT_TRUE(exec);
        EXPECT_TRUE(exec->empty());
        EXPECT_EQ("<none>", cnOf(PrinterObjectHelper::instance().findPrinterByAlias("laser", ops)));
        EXPECT_EQ("<none>", cnOf(ProjectObjectHelper::instance().findProjectById(100, ops)));
        EXPECT_TRUE(ADObjectHelper::findByFilter(DS_ALIAS, "", "(_aliasName=postmaster)")->empty());
        EXPECT_TRUE(ADObjectHelper::findByFilter(DS_BOOTPARAMS, "", "(_bootparamsName=client1)")->empty());
        ADObject entry = AutomountObjectHelper::instance().findEntries("auto_home", "alice", ops);
        // alice does exist in the directory, so the object without attributes comes from the
        // failed search. A caller cannot tell it from the answer for an unknown key such as carol.
        ASSERT_TRUE(entry);
        EXPECT_TRUE(entry.attributes().empty());
        ADObject map = AutoMapObjectHelper::instance().findMapByName("auto_home", ops);
        ASSERT_TRUE(map);
        EXPECT_TRUE(map.attributes().empty());
    });
}

}  // namespace
}  // namespace vexo::test
