// Name-service filters: which finder each object type and filter reaches,
// with what arguments, what the answer holds, and every refusal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "adobject/adobject.h"
#include "objecthelper/ad_object_helper.h"
#include "objecthelper/nssfilter.h"
#include "runtime/ulkexcept.h"
#include "tests/objecthelper/doubles/recording_finders.h"
#include "tests/runtime/record_capture.h"

namespace vexo::test {
namespace {

using Calls = std::vector<std::string>;

// Builds a stand-alone object whose GUID is zero except for its first byte. Two calls with the
// same byte give separate handles for one directory entry, while different bytes give different
// entries; the printer test depends on both.
ADObject entry(const char* dn, unsigned char guidByte)
{
    ADObject object(dn);
    GuidBytes bytes{};
    bytes.b[0] = guidByte;
    object.setGuid(Guid(bytes));
    // The attribute keeps the object from being empty. An object without attributes counts as
    // nothing found, as the host address test shows with a bare ADObject().
    object["cn"].add(std::string(dn));
    return object;
}

// The recorder is reached through a global accessor, so scripted answers and recorded calls would
// carry over from one test to the next. Clearing on both sides keeps each test independent of the
// order in which tests run.
class FindByFilterTest : public ::testing::Test {
protected:
    void SetUp() override { recordingFinders().clear(); }
    void TearDown() override { recordingFinders().clear(); }

    // The type is taken as a plain int and cast here, so a row can also pass numbers such as 99
    // and -1, which the refusal table expects to be reported as <unknown>.
    static ADObjectList run(int type, const std::string& base, const std::string& filter)
    {
        return ADObjectHelper::findByFilter(static_cast<DSObjectType>(type), base, filter);
    }
};

// One accepted filter and the finder calls it must cause. The calls are compared as a whole list,
// so their order counts and an extra call fails the row; an empty list means that no finder may be
// reached.
struct RowCase {
    int type;
    const char* base;
    const char* filter;
    Calls calls;
};

// No answers are scripted, so every lookup misses. That makes each chain run to its end: a filter
// with a fall-back shows both calls here, where a hit on the first would show one.
TEST_F(FindByFilterTest, EachTypeReachesItsFinderWithTheFilterValues)
{
    // Numbers are read from the front of the value: " -17x" gives -17 and "+6" gives 6, while
    // "tcp" has no digits and gives 0. Attribute names match in any case, but values keep theirs.
    // A host value stops at a comma, so "a,b" looks up "a", whereas a netgroup triple keeps its
    // commas. When a host filter has both name and address, only the address is looked up. For
    // automount keys, a map name in the filter wins over the one in the base.
    const std::vector<RowCase> rows = {
        {2, "", "(&(objectClass=shadowAccount)(_UnixName=joe))", {"findUserByUnixName(joe,true) ops=7"}},
        {2, "", "(objectClass=shadowAccount)", {"findUserByUnixName(,true) ops=7"}},
        {8, "", "(_ngrName=staff)", {"findNetgroupByName(staff) ops=7"}},
        {8, "", "(&(_ngrName=staff)(_ngrTriples=host1,joe,vexo))", {"findNetgroupsByTriple(staff,host1,joe,vexo) ops=7"}},
        {9, "", "(_protoName=tcp)", {"protocol.findNSSObjectByName(tcp) ops=7"}},
        {9, "", "(_protoNumber= -17x)", {"findProtocolByNumber(-17) ops=7"}},
        {9, "", "(_protoNumber=+6)", {"findProtocolByNumber(6) ops=7"}},
        {9, "", "(_protoNumber=tcp)", {"findProtocolByNumber(0) ops=7"}},
        {9, "", "(_protoName>=6)", {}},
        {10, "", "(_rpcName=nfs)", {"rpc.findNSSObjectByName(nfs) ops=7"}},
        {10, "", "(_rpcNumber=100003)", {"findRpcByNumber(100003) ops=7"}},
        {11, "", "(&(objectClass=ipHost)(_hostName=web01))", {"findHostByName(web01) ops=7"}},
        {11, "", "(_HOSTNAME=Web01)", {"findHostByName(Web01) ops=7"}},
        {11, "", "(_hostName=a,b)", {"findHostByName(a) ops=7"}},
        {11, "", "(_hostIpaddr=10.1.2.3)", {"host.findNSSObjectByName(10.1.2.3) ops=7", "findHostByAddr(10.1.2.3) ops=7"}},
        {11, "", "(|(_hostName=web01)(_hostIpaddr=10.1.2.3))",
         {"host.findNSSObjectByName(10.1.2.3) ops=7", "findHostByAddr(10.1.2.3) ops=7"}},
        {12, "", "(_etherName=box)", {"ether.findNSSObjectByName(box) ops=7"}},
        {12, "", "(_etherAddr=0:1:2:3:4:5)", {"findEtherByAddr(0:1:2:3:4:5) ops=7"}},
        {13, "", "(_netName=lan)", {"network.findNSSObjectByName(lan) ops=7"}},
        {13, "", "(_netNet=10.0.0.0)", {"findNetByNumber(10.0.0.0) ops=7"}},
        {13, "", "(|(_netName=lan)(_netNet=10.0.0.0))",
         {"network.findNSSObjectByName(lan) ops=7", "findNetByNumber(10.0.0.0) ops=7"}},
        {14, "", "(_aliasName=postmaster)", {"alias.findNSSObjectByName(postmaster) ops=7"}},
        {14, "", "(objectClass=nisMailAlias)", {"alias.findNSSObjectByName() ops=7"}},
        {15, "", "(&(_serviceName=ssh)(_serviceProto=tcp))", {"findServiceByName(ssh,tcp) ops=7"}},
        {15, "", "(_servicePort=22)", {"findServiceByPort(22,) ops=7"}},
        {15, "", "(&(_servicePort=53)(_serviceProto=udp))", {"findServiceByPort(53,udp) ops=7"}},
        {16, "", "(_auUserName=joe)", {"audit_user.findNSSObjectByName(joe) ops=7"}},
        {17, "", "(_profAttrName=Operator)", {"prof_attr.findNSSObjectByName(Operator) ops=7"}},
        {18, "", "(&(_execAttrPolicy=suser)(_execAttrType=cmd)(_execAttrName=Shut))",
         {"exec_attr.findByName(Shut,suser,cmd) ops=7"}},
        {18, "", "(&(_execAttrPolicy=suser)(_execAttrType=cmd)(_execAttrId=/sbin/halt))",
         {"exec_attr.findById(/sbin/halt,suser,cmd) ops=7"}},
        {18, "", "(&(_execAttrPolicy=suser)(_execAttrType=cmd)(_execAttrName=Shut)(_execAttrId=/sbin/halt))",
         {"exec_attr.findByNameAndId(Shut,/sbin/halt,suser,cmd) ops=7"}},
        {19, "", "(_bootparamsName=thin1)", {"bootparams.findNSSObjectByName(thin1) ops=7"}},
        {20, "", "(_netmaskName=10.0.0.0)", {"netmask.findNSSObjectByName(10.0.0.0) ops=7"}},
        {21, "", "(_printerName=lp1)", {"printer.findNSSObjectByAttr(,_printerName,lp1) ops=7"}},
        {21, "", "(_printerAliases=laser)", {"printer.findNSSObjectByAttr(,_printerAliases,laser) ops=7"}},
        {21, "", "(|(_printerName=lp1)(_printerAliases=laser))",
         {"printer.findNSSObjectByAttr(,_printerName,lp1) ops=7",
          "printer.findNSSObjectByAttr(,_printerAliases,laser) ops=7"}},
        {22, "", "(_projectName=group.staff)", {"project.findNSSObjectByName(group.staff) ops=7"}},
        {22, "", "(_projectProjid=10)", {"findProjectById(10) ops=7"}},
        {23, "", "(_authAttrName=solaris.admin)", {"auth_attr.findNSSObjectByName(solaris.admin) ops=7"}},
        {24, "", "(_userAttrName=joe)", {"user_attr.findNSSObjectByName(joe) ops=7"}},
        {25, "ou=auto_home,dc=vexo,dc=test", "(_automountKey=joe)", {"findEntries(auto_home,joe) ops=7"}},
        {25, "  CN=auto_master,dc=vexo,dc=test", "(_automountKey=/home)", {"findEntries(auto_master,/home) ops=7"}},
        {25, "ou=ignored,dc=vexo", "(&(_automountKey=joe)(_automountMapName=auto_direct))",
         {"findEntries(auto_direct,joe) ops=7"}},
        {26, "", "(cn=auto_home)", {"findMapByName(auto_home) ops=7"}},
        {26, "", "(ou=auto_home)", {"findMapByName(auto_home) ops=7"}},
        {26, "ou=base_is_not_read,dc=vexo", "(_automountMapName=auto_master)", {"findMapByName(auto_master) ops=7"}},
    };
    for (const RowCase& row : rows) {
        SCOPED_TRACE(std::to_string(row.type) + " " + row.filter);
        // The call list grows with every lookup, so without this the second row would also see the
        // calls of the first.
        recordingFinders().clear();
        RecordCapture capture("base.objecthelper.ad");
        const ADObjectList answer = run(row.type, row.base, row.filter);
        // The list handle must be non-null even when nothing was found, since callers dereference
        // it as the next line does. ASSERT stops the test before a null handle is used.
        ASSERT_TRUE(answer);
        EXPECT_TRUE(answer->empty());
        EXPECT_EQ(recordingFinders().calls, row.calls);
        // The record appears once per search and not once per finder, so rows with two calls still
        // count one. It is also written when no finder was reached, as for "(_protoName>=6)".
        EXPECT_EQ(RecordCapture::count(std::string("findByFilter ") + row.filter + " returned no objects"), 1U);
    }
}

// Counterpart of the table above: with one scripted hit, the answer holds that object and the
// "returned no objects" record must stay away.
TEST_F(FindByFilterTest, TheFoundObjectIsTheAnswerAndNothingIsLogged)
{
    const ADObject web = entry("cn=web01,ou=hosts", 1);
    // Scripted answers are keyed by the call text without the " ops=7" ending that the recorded
    // calls carry. A key with the ending would not match, and the lookup would miss.
    recordingFinders().objects["findHostByName(web01)"] = web;
    RecordCapture capture("base.objecthelper.ad");
    const ADObjectList answer = run(11, "", "(_hostName=web01)");
    ASSERT_EQ(answer->size(), 1U);
    EXPECT_EQ(answer->front(), web);
    EXPECT_EQ(RecordCapture::count("returned no objects"), 0U);
}

// An address is looked up first as a key and then through the address finder. Two cases fix when
// the second step runs: after an empty object it must, after a real one it must not.
TEST_F(FindByFilterTest, HostAddressFallsBackWhenTheKeyLookupFindsAnEmptyObject)
{
    const ADObject byAddr = entry("cn=web01,ou=hosts", 1);
    // This differs from leaving the key unscripted: the finder does return an object, but one with
    // nothing in it. Taking it as a hit would end the search before findHostByAddr is asked.
    recordingFinders().objects["host.findNSSObjectByName(10.1.2.3)"] = ADObject();  // no attributes
    recordingFinders().objects["findHostByAddr(10.1.2.3)"] = byAddr;
    const ADObjectList answer = run(11, "", "(_hostIpaddr=10.1.2.3)");
    ASSERT_EQ(answer->size(), 1U);
    EXPECT_EQ(answer->front(), byAddr);

    // A key hit is the answer; no fall-back.
    recordingFinders().calls.clear();
    // Replaces the empty object under the same key. The answer for findHostByAddr is still
    // scripted and would return the same entry, so the result alone can't tell which finder gave
    // it; the call list below does.
    recordingFinders().objects["host.findNSSObjectByName(10.1.2.3)"] = byAddr;
    EXPECT_EQ(run(11, "", "(_hostIpaddr=10.1.2.3)")->size(), 1U);
    EXPECT_EQ(recordingFinders().calls, Calls{"host.findNSSObjectByName(10.1.2.3) ops=7"});
}

// An OR filter on networks is worked through one part at a time. The first block scripts nothing
// and so forces the second part; the second block scripts the name and expects the search to stop
// there.
TEST_F(FindByFilterTest, NetworkSecondFilterOnlyWhenTheFirstFindsNothing)
{
    {
        RecordCapture capture("base.objecthelper.ad");
        run(13, "", "(|(_netName=lan)(_netNet=10.0.0.0))");
        EXPECT_EQ(RecordCapture::count("Trying second filter ()(_netNet=10.0.0.0)) from "
                                       "(|(_netName=lan)(_netNet=10.0.0.0))"),
                  1U);
    }
    recordingFinders().calls.clear();
    const ADObject lan = entry("cn=lan,ou=networks", 2);
    recordingFinders().objects["network.findNSSObjectByName(lan)"] = lan;
    RecordCapture capture("base.objecthelper.ad");
    const ADObjectList answer = run(13, "", "(|(_netName=lan)(_netNet=10.0.0.0))");
    ASSERT_EQ(answer->size(), 1U);
    EXPECT_EQ(answer->front(), lan);
    // The network number is never looked up once the name has matched, so an OR here means the
    // first match and not the union of both. Printers behave differently, as the next test shows.
    EXPECT_EQ(recordingFinders().calls, Calls{"network.findNSSObjectByName(lan) ops=7"});
    EXPECT_EQ(RecordCapture::count("Trying second filter"), 0U);
}

// For printers both halves of the OR are always looked up and their hits joined. The three steps
// build on each other's scripted answers: alias only, then two different entries, then one entry
// found twice.
TEST_F(FindByFilterTest, PrintersInOrFormHoldEachDistinctMatch)
{
    const std::string both = "(|(_printerName=lp1)(_printerAliases=laser))";
    const ADObject lp1 = entry("cn=lp1,ou=printers", 3);
    const ADObject lp2 = entry("cn=lp2,ou=printers", 4);
    const ADObject lp1Again = entry("cn=lp1,ou=printers", 3);  // another handle, same GUID

    // The name lookup is left unscripted, so its miss must neither end the search nor leave an
    // empty place in the list.
    recordingFinders().objects["printer.findNSSObjectByAttr(,_printerAliases,laser)"] = lp2;
    ADObjectList answer = run(21, "", both);
    ASSERT_EQ(answer->size(), 1U) << "only the alias matches";
    EXPECT_EQ(answer->front(), lp2);

    // The alias answer from the previous step stays in force, so now both lookups hit. The name's
    // match comes first in the list, whatever order the answers were scripted in.
    recordingFinders().objects["printer.findNSSObjectByAttr(,_printerName,lp1)"] = lp1;
    answer = run(21, "", both);
    ASSERT_EQ(answer->size(), 2U);
    EXPECT_EQ(answer->front(), lp1);
    EXPECT_EQ(answer->back(), lp2);

    // Overwrites lp2 with a second handle for the entry that the name lookup finds. Duplicates are
    // recognised by the entry and not by the handle, so one object remains.
    recordingFinders().objects["printer.findNSSObjectByAttr(,_printerAliases,laser)"] = lp1Again;
    answer = run(21, "", both);
    ASSERT_EQ(answer->size(), 1U) << "both match the same entry";
    EXPECT_EQ(answer->front(), lp1);
}

// Netgroup triples and exec_attr lookups return whole lists, unlike the finders above that give a
// single object. The list's size must survive unchanged.
TEST_F(FindByFilterTest, ListFindersAnswerTheirListAsFound)
{
    ADObjectList groups;
    groups->push_back(entry("cn=ng1,ou=netgroups", 5));
    groups->push_back(entry("cn=ng2,ou=netgroups", 6));
    // The first argument is empty because the filter has no _ngrName. The value is "(h,u,d": it
    // keeps its own opening parenthesis but loses the closing one, and the ")" at the end of this
    // key belongs to the call text.
    recordingFinders().lists["findNetgroupsByTriple(,(h,u,d)"] = groups;
    // The triple runs to the first ")" and keeps its commas.
    const ADObjectList answer = run(8, "", "(_ngrTriples=(h,u,d))");
    EXPECT_EQ(answer->size(), 2U);
    EXPECT_EQ(recordingFinders().calls, Calls{"findNetgroupsByTriple(,(h,u,d) ops=7"});

    ADObjectList commands;
    commands->push_back(entry("cn=halt,ou=exec_attr", 7));
    recordingFinders().lists["exec_attr.findByName(Shut,suser,cmd)"] = commands;
    EXPECT_EQ(run(18, "", "(&(_execAttrPolicy=suser)(_execAttrType=cmd)(_execAttrName=Shut))")->size(), 1U);
}

// A finder may hand back a list handle that holds no list at all. findByFilter must turn it into
// an empty list, so its callers can use the answer without a null check.
TEST_F(FindByFilterTest, ANullListFromAFinderIsAnsweredAsAnEmptyList)
{
    // Passing nullptr is what makes the handle null. A default-constructed ADObjectList already
    // owns an empty list, as the push_back calls in the previous test show, and would not exercise
    // this case.
    recordingFinders().lists["exec_attr.findById(1,suser,cmd)"] = ADObjectList(nullptr);
    const ADObjectList answer = run(18, "", "(&(_execAttrPolicy=suser)(_execAttrType=cmd)(_execAttrId=1))");
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->empty());
}

// One refused filter with the code and the complete message expected. The base is part of the row
// because some messages repeat it.
struct FailureCase {
    int type;
    const char* base;
    const char* filter;
    int rc;
    const char* message;
};

// Callers see a refusal only through the exception, so both its code and its exact wording are
// fixed here.
TEST_F(FindByFilterTest, EveryRefusalCarriesItsCodeAndText)
{
    // Code -12 goes with types that have no filter handling and with unsupported printer filters;
    // 21 goes with missing attributes and with values that are cut off or empty. "(_hostName=)" is
    // therefore refused like an unclosed filter. Exec and automount messages put the base before
    // the filter, so an empty base leaves two colons together. A map search ignores its base:
    // "ou=auto_home" there doesn't help. An unclosed triple gets the shorter text without "or ','
    // in base", the same one getFilterValue gives.
    const std::vector<FailureCase> rows = {
        {0, "", "(uid=joe)", -12, "We don't yet handle Person search filter: (uid=joe)"},
        {1, "", "(cn=g)", -12, "We don't yet handle Group search filter: (cn=g)"},
        {3, "", "(cn=g)", -12, "We don't yet handle <unknown> search filter: (cn=g)"},
        {4, "", "(cn=g)", -12, "We don't yet handle Computer search filter: (cn=g)"},
        {5, "", "(cn=g)", -12, "We don't yet handle LocalUser search filter: (cn=g)"},
        {6, "", "(cn=g)", -12, "We don't yet handle LocalGroup search filter: (cn=g)"},
        {7, "", "(cn=g)", -12, "We don't yet handle user based alias search filter: (cn=g)"},
        {27, "", "(cn=g)", -12, "We don't yet handle any search filter: (cn=g)"},
        {99, "", "(cn=g)", -12, "We don't yet handle <unknown> search filter: (cn=g)"},
        {-1, "", "(cn=g)", -12, "We don't yet handle <unknown> search filter: (cn=g)"},
        {9, "", "(objectClass=ipProtocol)", 21,
         "Missing _protoName or _protoNumber in search filter: (objectClass=ipProtocol)"},
        {10, "", "(cn=x)", 21, "Missing _rpcName or _rpcNumber in search filter: (cn=x)"},
        {11, "", "(cn=x)", 21, "Missing _hostIpaddr or _hostName in search filter: (cn=x)"},
        {12, "", "(cn=x)", 21, "Missing _etherName or _etherAddr in search filter: (cn=x)"},
        {13, "", "(cn=x)", 21, "Missing _netName or _netNet in search filter: (cn=x)"},
        {13, "", "(|(_netName=lan)(cn=x))", 21, "Missing _netName or _netNet in search filter: ()(cn=x))"},
        {22, "", "(cn=x)", 21, "Missing _projectName or _projectProjid in search filter: (cn=x)"},
        {15, "", "(_serviceProto=tcp)", 21,
         "ipService search filter must include either name or port number (_serviceProto=tcp)"},
        {18, "ou=exec", "(&(_execAttrType=cmd)(_execAttrName=Shut))", 21,
         "SolarisExecAttr search filter must include a policy name and policy type:ou=exec:"
         "(&(_execAttrType=cmd)(_execAttrName=Shut))"},
        {18, "", "(&(_execAttrPolicy=suser)(_execAttrName=Shut))", 21,
         "SolarisExecAttr search filter must include a policy name and policy type::"
         "(&(_execAttrPolicy=suser)(_execAttrName=Shut))"},
        {18, "ou=exec", "(&(_execAttrPolicy=suser)(_execAttrType=cmd))", 21,
         "SolarisExecAttr search filter must include either exec_attr name or id:ou=exec:"
         "(&(_execAttrPolicy=suser)(_execAttrType=cmd))"},
        {25, "dc=vexo,dc=test", "(_automountKey=joe)", 21,
         "automount search filter must include a key and map name:dc=vexo,dc=test:(_automountKey=joe)"},
        {25, "ou=auto_home,dc=vexo", "(objectClass=automount)", 21,
         "automount search filter must include a key and map name:ou=auto_home,dc=vexo:(objectClass=automount)"},
        {26, "ou=auto_home,dc=vexo", "(objectClass=automountMap)", 21,
         "automountMap search must include a automountMap CN or OU in: the base or filter:(objectClass=automountMap)"},
        {21, "", "(objectClass=sunPrinter)", -12,
         "search filter (objectClass=sunPrinter) unsupported: printer-name and printer-aliases cannot be both empty"},
        {21, "", "(&(_printerName=lp1)(_printerAliases=laser))", -12,
         "search filter (&(_printerName=lp1)(_printerAliases=laser)) unsupported: printer search filter in OR "
         "form must contains printer-name and printer-aliases"},
        {14, "", "(_aliasName=postmaster", 21,
         "Missing closing ')' in search filter or ',' in base: (_aliasName=postmaster"},
        {11, "", "(_hostName=)", 21, "Missing closing ')' in search filter or ',' in base: (_hostName=)"},
        {8, "", "(&(_ngrName=a)(_ngrTriples=h,u,d", 21,
         "Missing closing ')' in search filter: (&(_ngrName=a)(_ngrTriples=h,u,d"},
        {2, "", "(_UnixName=joe", 21, "Missing closing ')' in search filter or ',' in base: (_UnixName=joe"},
    };
    for (const FailureCase& row : rows) {
        SCOPED_TRACE(std::to_string(row.type) + " " + row.filter);
        recordingFinders().clear();
        try {
            run(row.type, row.base, row.filter);
            // Reached only when the call returns. It records a failure without leaving the loop,
            // so the remaining rows are still checked.
            ADD_FAILURE() << "no exception";
        } catch (const LDAPException& e) {
            EXPECT_EQ(e.rc(), row.rc);
            // Compares the characters; EXPECT_EQ on two char pointers would compare addresses.
            EXPECT_STREQ(e.what(), row.message);
        }
    }
}

// Bad filters must be rejected while they are parsed. The recorder isn't cleared between the three
// calls, so the one check at the end covers them all.
TEST_F(FindByFilterTest, RefusalsBeforeAnyFinderRuns)
{
    // Refused filters reach no finder (the network second filter excepted,
    // which follows a lookup that found nothing).
    EXPECT_THROW(run(21, "", "(&(_printerName=lp1)(_printerAliases=laser))"), LDAPException);
    // Policy and type are both present, so this gets past the first exec_attr check and fails on
    // the second, the missing name or id.
    EXPECT_THROW(run(18, "", "(&(_execAttrPolicy=suser)(_execAttrType=cmd))"), LDAPException);
    EXPECT_THROW(run(15, "", "(_serviceProto=tcp)"), LDAPException);
    EXPECT_TRUE(recordingFinders().calls.empty());
}

// An attribute name, a filter to search and the text expected back. An empty value stands for an
// attribute that the filter doesn't contain.
struct ValueCase {
    const char* name;
    const char* filter;
    const char* value;
};

// An absent attribute is not an error here: the result is an empty string, also for an empty
// filter. Only an attribute that is present without a proper value throws, as the next test shows.
TEST(FindByFilterValue, GetFilterValueRunsToTheFirstClosingParenthesis)
{
    // In the nested row the value starts after "=" and ends at the first ")", giving "(Host,,";
    // parentheses are not balanced. That row also asks for the name in upper case and finds it in
    // lower case.
    const std::vector<ValueCase> rows = {
        {"_ngrTriples", "(_ngrTriples=h,u,d)", "h,u,d"},
        {"_NGRTRIPLES", "(&(_ngrName=x)(_ngrtriples=(Host,,)))", "(Host,,"},
        {"cn", "(cn=Joe Smith)", "Joe Smith"},
        {"cn", "(objectClass=user)", ""},
        {"cn", "", ""},
    };
    for (const ValueCase& row : rows)
        EXPECT_EQ(getFilterValue(row.name, row.filter), row.value) << row.filter;
}

// An empty result already means that the attribute is absent, so "(cn=)" can't return one and is
// refused with the same message as a missing parenthesis.
TEST(FindByFilterValue, GetFilterValueRefusesAnUnterminatedOrEmptyValue)
{
    // Covers nothing after "=", an empty value, and text without an end. In "(cn=a,b" the comma
    // must not be taken as the end of the value.
    for (const char* filter : {"(cn=", "(cn=)", "(cn=abc", "(cn=a,b"}) {
        try {
            getFilterValue("cn", filter);
            ADD_FAILURE() << filter;
        } catch (const LDAPException& e) {
            EXPECT_EQ(e.rc(), 21);
            EXPECT_EQ(std::string(e.what()), std::string("Missing closing ')' in search filter: ") + filter);
        }
    }
}

}  // namespace
}  // namespace vexo::test
