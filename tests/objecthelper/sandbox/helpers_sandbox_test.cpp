// The indexing helpers over their real index files in a private /var: the
// marker helper's "search" index, the cached and global-catalog helpers'
// DN and SID keys, the refresh cut-off, and the global catalog's expiry
// while the domain binding is disconnected.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "adobject/adobject.h"
#include "binding/adhealingbind.h"
#include "krb5/kerb_wrap.h"
#include "net/netclock.h"
#include "objecthelper/ad_object_helper.h"
#include "objecthelper/gc_object_helper.h"
#include "objecthelper/group_object_helper.h"
#include "objecthelper/marker_object_helper.h"
#include "objecthelper/objecthelper.h"
#include "objecthelper/user_object_helper.h"
#include "runtime/string_util.h"
#include "tests/cache/support/bdb_tools.h"
#include "tests/objecthelper/support/index_files.h"
#include "tests/objecthelper/doubles/null_binding.h"
#include "tests/objecthelper/doubles/test_helper_agent.h"
#include "tests/support/child.h"
#include "tests/runtime/record_capture.h"
#include "tests/support/sandbox.h"

namespace vexo::test {
namespace {

// Objects built by directoryObject go through index and clearIndexes of the helper singletons, and
// the tests then compare lookups with the keys actually in the index files. A DN and the DN form
// of a SID share one index as lower-case keys, while marker entries go to the "search" index under
// their filter text. The later tests turn to freshness: a cut-off time that makes older copies
// expire, and the exception for global catalog copies while the domain binding is down. The
// singletons and the cut-off belong to the process, so each test runs in a sandbox of its own.
const char* const SID1 = "S-1-5-21-1111-2222-3333-1105";
const char* const SID2 = "S-1-5-21-1111-2222-3333-1106";
const char* const HISTORY = "S-1-5-21-4444-5555-6666-500";

// The key under which a SID stands in the index file: its DN form, folded to lower case like the
// other DN keys.
std::string sidKey(const char* sid) { return toLower(SID(sid).toDN()); }

ADObject directoryObject(const std::string& dn, const Guid& guid, const char* sid)
{
    ADObject object(dn);
    object.setGuid(guid);
    // With a null sid the object has none, so indexing it enters no SID key.
    if (sid != nullptr)
        object.setSID(sid);
    object["_server"] = "dc1.vexo.test";
    return object;
}

TEST(MarkerHelperSandbox, MarkerGuids)
{
    tolvenor().run([] {
        MarkerObjectHelper& markers = MarkerObjectHelper::instance();
        // The second argument allows a new GUID to be made for an unknown key. A known key gives
        // back its GUID with either value.
        const Guid made = markers.getMarkerGuid("VEXO.TEST::(cn=a):S:0", true);
        EXPECT_FALSE(made.isNull());
        EXPECT_EQ(markers.getMarkerGuid("VEXO.TEST::(cn=a):S:0", true), made);
        EXPECT_EQ(markers.getMarkerGuid("VEXO.TEST::(cn=a):S:0", false), made);
        // Without that permission an unknown key gives a null GUID and leaves no entry, as the key
        // list below shows.
        EXPECT_TRUE(markers.getMarkerGuid("VEXO.TEST::(cn=b):S:0", false).isNull());
        EXPECT_EQ(keysOf("/var/tolvenor/search.idx"), std::vector<std::string>{"VEXO.TEST::(cn=a):S:0"});
    });
}

TEST(MarkerHelperSandbox, IndexAndClear)
{
    tolvenor().run([] {
        MarkerObjectHelper& markers = MarkerObjectHelper::instance();
        ADObject marker = directoryObject("CN=VORANTIS MARKER,DC=vexo,DC=test", G1, nullptr);
        marker["_vexoldapFilter"] = "K";
        // The alternative key wins over the object's own GUID: "K" leads to G2, not G1. Without
        // it, as for "P" below, the own GUID is entered.
        marker["_AltKey"] = guidToString(G2.bytes());
        markers.index(marker);
        EXPECT_EQ(markers.getMarkerGuid("K", false), G2);
        ADObject plain = directoryObject("CN=VORANTIS MARKER,DC=vexo,DC=test", G3, nullptr);
        plain["_vexoldapFilter"] = "P";
        markers.index(plain);
        EXPECT_EQ(markers.getMarkerGuid("P", false), G3);
        // No filter text means no key, so indexing this object must change nothing; only "K" and
        // "P" are in the file at the end.
        ADObject unkeyed = directoryObject("CN=x,DC=vexo,DC=test", G1, nullptr);
        markers.index(unkeyed);

        markers.clearIndexes(marker);
        // After the clear "K" is unknown again, so a new GUID is made, which must not be the old
        // G2.
        const Guid fresh = markers.getMarkerGuid("K", true);
        EXPECT_FALSE(fresh.isNull());
        EXPECT_NE(fresh, G2);
        EXPECT_EQ(keysOf("/var/tolvenor/search.idx"), (std::vector<std::string>{"K", "P"}));

        NullBinding binding;
        // Each of the three calls gives an object that exists but has no attributes, so a caller
        // can use the answer without a null check.
        for (const ADObject& answer : {markers.getVEXOData(marker, binding), markers.addExtendedObject(marker, binding),
                                       markers.updateExtendedObject(marker, binding)})
            EXPECT_TRUE(answer && answer.attributes().empty());
    });
}

TEST(CachedHelperSandbox, DNsAndSIDs)
{
    tolvenor().run([] {
        GCObjectHelper& gc = GCObjectHelper::instance();
        ADObject user = directoryObject("CN=Erin Vexo,OU=Vexo,DC=VEXO,DC=test", G1, SID1);
        user["sIDHistory"] = HISTORY;
        gc.index(user);
        EXPECT_EQ(gc.indexOf("cn=erin vexo,ou=vexo,dc=vexo,dc=test"), G1);
        EXPECT_EQ(gc.indexOf("CN=ERIN VEXO,OU=VEXO,DC=VEXO,DC=TEST"), G1);
        EXPECT_EQ(gc.indexOf(toUpper(SID(SID1).toDN())), G1);
        // A SID from the history leads to the same object as the present one, so an account can be
        // found by a SID it had before.
        EXPECT_EQ(gc.indexOfSid(SID(HISTORY)), G1);
        // G3 was never indexed: the GUID is read out of the extended DN itself.
        EXPECT_EQ(gc.indexOf(G3.toExtendedDN()), G3);
        // One object gives three keys, all in lower case: its SID, its former SID and its DN.
        EXPECT_EQ(keysOf("/var/tolvenor/gcdn.idx"),
                  (std::vector<std::string>{sidKey(SID1), sidKey(HISTORY), "cn=erin vexo,ou=vexo,dc=vexo,dc=test"}));
    });
}

TEST(CachedHelperSandbox, OwnEntriesAndAltKeysAreNotEntered)
{
    tolvenor().run([] {
        GCObjectHelper& gc = GCObjectHelper::instance();
        // The names of the cache's own entries are recognised by DN. Several such entries can have
        // the same DN, so a key would not identify one of them.
        for (const char* dn : {"CN=VORANTIS NEGATIVE RESPONSE,DC=vexo,DC=test", "CN=VORANTIS MARKER,DC=vexo,DC=test",
                               "CN=VORANTIS LOCAL ACCOUNT,DC=vexo,DC=test"}) {
            ADObject own = directoryObject(dn, G1, nullptr);
            gc.index(own);
            EXPECT_TRUE(gc.indexOf(dn).isNull()) << dn;
        }
        ADObject plain = directoryObject("CN=alt,DC=vexo,DC=test", G2, SID2);
        gc.index(plain);
        ADObject alt = directoryObject("CN=alt,DC=vexo,DC=test", G2, SID2);
        alt["_AltKey"] = G3.toHex();
        // The copy has the DN, SID and GUID of the plain object, but its alternative key marks it
        // as one that is not entered here. Clearing it must therefore leave the plain object's
        // keys alone.
        gc.clearIndexes(alt);
        EXPECT_EQ(gc.indexOf("CN=alt,DC=vexo,DC=test"), G2);
        ADObject altOnly = directoryObject("CN=alt only,DC=vexo,DC=test", G3, nullptr);
        altOnly["_AltKey"] = G3.toHex();
        gc.index(altOnly);
        EXPECT_TRUE(gc.indexOf("CN=alt only,DC=vexo,DC=test").isNull());
        EXPECT_EQ(keysOf("/var/tolvenor/gcdn.idx"), (std::vector<std::string>{sidKey(SID2), "cn=alt,dc=vexo,dc=test"}));
    });
}

TEST(CachedHelperSandbox, ForeignSecurityPrincipal)
{
    tolvenor().run([] {
        GCObjectHelper& gc = GCObjectHelper::instance();
        ADObject fsp = directoryObject("CN=" + std::string(SID1) + ",CN=ForeignSecurityPrincipals,DC=vexo,DC=test", G1,
                                       SID1);
        fsp["_objectCategory"] = "Foreign-Security-Principal";
        // Only the DN is entered although the object has a SID. A lookup by SID thus does not end
        // at this placeholder for an account of another domain.
        gc.index(fsp);
        EXPECT_EQ(keysOf("/var/tolvenor/gcdn.idx"),
                  std::vector<std::string>{toLower(std::string("CN=") + SID1 + ",CN=ForeignSecurityPrincipals,DC=vexo,DC=test")});
        // A SID key left from elsewhere goes with it.
        ADObject same = directoryObject("CN=other,DC=vexo,DC=test", G1, SID1);
        // Enters the SID key that the principal itself never makes, under the same GUID G1.
        gc.index(same);
        // Removes the principal's DN key and the SID key, but not "cn=other", which is not among
        // its names.
        gc.clearIndexes(fsp);
        EXPECT_TRUE(gc.indexOfSid(SID(SID1)).isNull());
        EXPECT_EQ(keysOf("/var/tolvenor/gcdn.idx"), std::vector<std::string>{"cn=other,dc=vexo,dc=test"});
    });
}

TEST(CachedHelperSandbox, RenameAndChangedSid)
{
    tolvenor().run([] {
        GCObjectHelper& gc = GCObjectHelper::instance();
        ADObject old = directoryObject("CN=Old,DC=vexo,DC=test", G1, SID1);
        old["sIDHistory"] = HISTORY;
        gc.index(old);
        ADObject renamed = directoryObject("CN=New,DC=vexo,DC=test", G1, SID1);
        gc.index(renamed);
        // The form with two arguments removes what the old copy had and the new one no longer has.
        // The new copy is indexed first; its keys survive because they are compared with the old
        // ones.
        gc.clearIndexes(renamed, old);
        EXPECT_TRUE(gc.indexOf("CN=Old,DC=vexo,DC=test").isNull());
        EXPECT_EQ(gc.indexOf("CN=New,DC=vexo,DC=test"), G1);
        EXPECT_EQ(gc.indexOfSid(SID(SID1)), G1);
        // The renamed copy has no history, yet the key stays: while the SID is unchanged, the SID
        // keys are not touched.
        EXPECT_EQ(gc.indexOfSid(SID(HISTORY)), G1);

        ADObject resided = directoryObject("CN=New,DC=vexo,DC=test", G1, SID2);
        gc.index(resided);
        // Now the SID differs, so the old SID and its history go together. The old DN key is
        // already gone, and clearing it again does no harm.
        gc.clearIndexes(resided, old);
        EXPECT_TRUE(gc.indexOfSid(SID(SID1)).isNull());
        EXPECT_TRUE(gc.indexOfSid(SID(HISTORY)).isNull());
        EXPECT_EQ(gc.indexOfSid(SID(SID2)), G1);
        EXPECT_EQ(gc.indexOf("CN=New,DC=vexo,DC=test"), G1);
    });
}

TEST(CachedHelperSandbox, CheckIndexed)
{
    tolvenor().run([] {
        GCObjectHelper& gc = GCObjectHelper::instance();
        ADObject object = directoryObject("CN=a,DC=vexo,DC=test", G1, SID1);
        gc.index(object);
        // The index has the object, but the flag on the object is not set; both are needed for a
        // yes.
        EXPECT_FALSE(gc.checkIndexed(object));
        object.setIndexed(true);
        EXPECT_TRUE(gc.checkIndexed(object));
        ADObject other = directoryObject("CN=a,DC=vexo,DC=test", G2, SID1);
        other.setIndexed(true);
        // The flag is set, but the DN leads to G1 while this object has G2, so the entry belongs
        // to another object.
        EXPECT_FALSE(gc.checkIndexed(other));
        // The cast selects the constructor that takes a pointer and gives a handle without an
        // object. The check throws for it instead of answering false.
        ADObject none(static_cast<ADObjectImpl*>(nullptr));
        EXPECT_THROW(gc.checkIndexed(none), SystemException);
    });
}

TEST(CachedHelperSandbox, PrintIndexSizes)
{
    tolvenor().run([] {
        testing::internal::CaptureStdout();
        GCObjectHelper::instance().printIndexSizes();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "GC:dnIndex:0\n");
        // With neither SID nor category the object adds exactly one entry, its DN; hence
        // "dnIndex:1" and zeros for the category helpers.
        ADObject object = directoryObject("CN=a,DC=vexo,DC=test", G1, nullptr);
        ADObjectHelper::instance().index(object);
        testing::internal::CaptureStdout();
        ADObjectHelper::instance().printIndexSizes();
        // Its own line, then the 29 category helpers in table order: of
        // them only the user helper (rows "Person" and "Computer", which
        // share its indexes), the group and the netgroup helpers print a
        // line.
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "dnIndex:1\n"
                  "UserObjectHelper nameIndex:0 idIndex:0\n"
                  "GroupObjectHelper nameIndex:0 idIndex:0\n"
                  "UserObjectHelper nameIndex:0 idIndex:0\n"
                  "NetgroupObjectHelper nameIndex:0\n");
    });
}

TEST(CachedHelperSandbox, MarkersThroughTheGlobalCatalog)
{
    tolvenor().run([] {
        ADObject marker = directoryObject("CN=VORANTIS MARKER,DC=vexo,DC=test", G1, nullptr);
        // The category hands the object on to the marker helper, so its key goes to the "search"
        // index and the global catalog's own DN index stays empty. Clearing takes the same way.
        marker["_objectCategory"] = "_marker";
        marker["_vexoldapFilter"] = "VEXO.TEST::(cn=m):S:0";
        GCObjectHelper::instance().index(marker);
        EXPECT_EQ(keysOf("/var/tolvenor/search.idx"), std::vector<std::string>{"VEXO.TEST::(cn=m):S:0"});
        EXPECT_TRUE(keysOf("/var/tolvenor/gcdn.idx").empty());
        GCObjectHelper::instance().clearIndexes(marker);
        EXPECT_TRUE(keysOf("/var/tolvenor/search.idx").empty());
    });
}

TEST(CachedHelperSandbox, GlobalCatalogAnswers)
{
    tolvenor().run([] {
        GCObjectHelper& gc = GCObjectHelper::instance();
        NullBinding binding;
        ADObject object = directoryObject("CN=a,DC=vexo,DC=test", G1, nullptr);
        // The global catalog helper answers with an empty object instead of null.
        EXPECT_TRUE(gc.getVEXOData(object, binding).attributes().empty());
        EXPECT_EQ(gc.getAttrList("Person"), minimalAttrList());
    });
}

TEST(FreshnessSandbox, RefreshCutoff)
{
    tolvenor().run([] {
        RecordCapture capture("base.objecthelper", Logger::TRACE);
        const time_t now = netNow();
        // Sets the cut-off for all helpers and also writes it to the file read at the end of the
        // test.
        ObjectHelper::setAllObjectsExpired(now);
        EXPECT_EQ(RecordCapture::count("Setting entire cache expired "), 1U);
        ADObject before = directoryObject("CN=a,DC=vexo,DC=test", G1, nullptr);
        before.setAcquired(now - 1);
        EXPECT_TRUE(ObjectHelper::instance().expired(before, 0x10));
        EXPECT_EQ(RecordCapture::count("Must refresh object: CN=a,DC=vexo,DC=test"), 1U);
        ADObject at = directoryObject("CN=a,DC=vexo,DC=test", G1, nullptr);
        // The comparison is strict: a copy acquired at the cut-off itself is still good, one from
        // a second earlier is not.
        at.setAcquired(now);
        EXPECT_FALSE(ObjectHelper::instance().expired(at, 0x10));
        EXPECT_TRUE(ObjectHelper::mustRefreshBasedOnTime(now - 1));
        EXPECT_FALSE(ObjectHelper::mustRefreshBasedOnTime(now));
        // Neither object was given a USN, so the true answer does not come from two different
        // numbers.
        EXPECT_TRUE(ObjectHelper::usnChanged(before, at));
        EXPECT_TRUE(ObjectHelper::attrSameOrMustRefresh(at, before, "cn", false));
        FILE* saved = std::fopen("/var/tolvenor/kset.cache.expired", "r");
        ASSERT_NE(saved, nullptr);
        char text[32] = {};
        EXPECT_NE(std::fgets(text, sizeof text, saved), nullptr);
        std::fclose(saved);
        // Only the leading word is compared; the test does not fix what follows it.
        EXPECT_EQ(std::string(text).substr(0, 7), "expired");
    });
}

TEST(FreshnessSandbox, GlobalCatalogCopiesLastWhileDisconnected)
{
    tolvenor().privateNetwork().run([] {
        KerberosContext context;
        ADHealingBinding binding("VEXO.TEST", "MEMORY:objecthelper", &context, false, "", "");
        ADObject old = directoryObject("CN=a,DC=vexo,DC=test", G1, nullptr);
        // About eleven and a half days old, past the lifetime that applies while the domain can be
        // reached.
        old.setAcquired(netNow() - 1000000);
        {
            TestHelperAgent agent(nullptr);
            // An agent without any binding does not count as disconnected, so the normal lifetime
            // applies.
            EXPECT_TRUE(GCObjectHelper::instance().expired(old, 0));
        }
        TestHelperAgent agent(&binding);
        // The same answer with a binding that has not failed; only the disconnect below may change
        // it.
        EXPECT_TRUE(GCObjectHelper::instance().expired(old, 0));
        binding.unexpectedDisconnect("test");
        ASSERT_FALSE(binding.isHealthy());
        // While the binding is unhealthy the old copy is kept in use, since there may be nothing
        // to replace it with.
        EXPECT_FALSE(GCObjectHelper::instance().expired(old, 0));
        // The domain helpers keep their rule.
        EXPECT_TRUE(ObjectHelper::instance().expired(old, 0));
    });
}

TEST(ObjectHelperSandbox, EveryHelperIsMadeAndDeletedAtExit)
{
    tolvenor().run([] {
        // A child process is needed because std::exit ends the process that calls it. Only in this
        // way can the test look at what happens during exit.
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            (void)ObjectHelper::instance();
            (void)GCObjectHelper::instance();
            (void)ADObjectHelper::instance();
            (void)MarkerObjectHelper::instance().getMarkerGuid("k", true);
            (void)UserObjectHelper::instance();
            (void)GroupObjectHelper::instance();
            (void)baseAttrList();
            // std::exit runs the destructors of static objects, which _exit would skip, so the
            // helpers touched above are torn down here.
            std::exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        // A crash during that teardown would end the child by a signal, and this would be false.
        EXPECT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        // The key entered by the child is in the file after its exit, so closing the index at exit
        // did not lose it.
        EXPECT_EQ(keysOf("/var/tolvenor/search.idx"), std::vector<std::string>{"k"});
    });
}

}  // namespace
}  // namespace vexo::test
