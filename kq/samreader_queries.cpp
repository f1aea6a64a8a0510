// The public queries of the reader front, the availability test and the
// information block.
#include <unistd.h>

#include <atomic>
#include <cstdio>

#include "kq/kqcache.h"
#include "kq/samloader.h"
#include "kq/samreader.h"
#include "kq/samreader_front.h"
#include "kq/samreader_log.h"
#include "objecthelper/zonehier.h"
#include "runtime/properties.h"
#include "runtime/setting.h"
#include "runtime/string_util.h"

namespace vexo::sam {

namespace {

// The last completed store test: 1 enabled, 0 disabled, -1 none yet.
std::atomic<int> gLastStoreTest{-1};

// Runs body on a pooled reader under the store's read lock. A reader whose
// body raised is dropped with its connection, not pooled.
template <typename Body>
auto withReader(bool create, Body&& body)
{
    // The guard is declared first and so released last: a reader that is dropped closes its
    // connection while the store lock is still held.
    ReaderLock guard(storeLock);
    boost::shared_ptr<SamReader> reader = SamReader::GetReader(guard, create);
    // The result is kept in a variable so that the reader can be returned before leaving, which is
    // why every body must return a value. If body throws, ReleaseReader is skipped and the reader
    // dies with this scope.
    auto result = body(*reader);
    SamReader::ReleaseReader(reader);
    return result;
}

// An exact comparison: the text must already be in lower case and carry no surrounding blanks.
bool lowerIsOneOf(const std::string& text, std::initializer_list<const char*> values)
{
    for (const char* value : values)
        if (text == value)
            return true;
    return false;
}

}  // namespace

int lastStoreTestAnswer() { return gLastStoreTest.load(); }

// Back to "none yet": until another test completes, Enabled() falls back on whether the store file
// exists.
void resetStoreTestAnswer() { gLastStoreTest.store(-1); }

namespace front {

// The checks run in a fixed order and the first that decides wins. A hierarchical zone answers
// true before the schema or kq.enabled is looked at, and the store test is reached only when
// neither of those has said no.
bool Enabled()
{
    const LoggerPtr& logger = interfaceLogger();
    VEXO_LOG(logger, Logger::DEBUG, "%s", "Checking Ostravin Enabled status");
    if (ZoneHierarchy::instance().hierarchical.load())
        return true;
    try {
        // A schema setting that cannot be loaded counts as not enabled, just like the Auto Zone
        // value, but is logged as an error.
        if (loadSetting("schema") == "NULL_AUTO") {
            VEXO_LOG(logger, Logger::DEBUG, "%s", "Ostravin is not enabled in Auto Zone.");
            return false;
        }
    } catch (const std::exception& e) {
        VEXO_LOG(logger, Logger::ERROR,
                 "Cannot find KIV schema type. Make sure machine is properly joined. Error: %s", e.what());
        return false;
    }
    // Only an explicit "false", "no" or "0" in any case disables; an unset property becomes the
    // empty string, matches none of them and goes on to the store test.
    const std::string configured = toLower(Props().get("kq.enabled", ""));
    if (lowerIsOneOf(configured, {"false", "no", "0"})) {
        VEXO_LOG(logger, Logger::DEBUG, "%s", "Ostravin disabled in config file");
        return false;
    }
    // A test that cannot be made (no controller, nothing cached) answers
    // as the last one that could; before any, as the store file says.
    const int answer = StoreTest();
    // A negative answer means no test could be made and must not overwrite the remembered one. For
    // example, 0 followed by -1 still gives false, and 1 followed by -1 still gives true.
    if (answer >= 0) {
        gLastStoreTest.store(answer);
        return answer == 1;
    }
    const int last = gLastStoreTest.load();
    if (last >= 0)
        return last == 1;
    // Mere existence is tested here, not whether the file can be opened as a store.
    return access(kKQCachePath, F_OK) == 0;
}

bool IsSandBoxed(ADObject& user, bool requireRsh)
{
    // The qualified name matters: inside this namespace a plain Enabled() would find
    // front::Enabled instead of the outer function.
    if (!sam::Enabled())
        return false;
    // Passing true for create means that the first query without a usable store loads one, so this
    // call can take as long as a load.
    return withReader(true, [&](SamReader& reader) {
        reader.setUser(user);
        return reader.isSandBoxed(requireRsh);
    });
}

int64_t NextCutoff(ADObject& user, bool)
{
    if (!sam::Enabled())
        return 0;
    return withReader(true, [&](SamReader& reader) {
        reader.setUser(user);
        return reader.nextCutoff();
    });
}

bool GetSysRights(ADObject& user, uint32_t& rights, bool& visible, bool useSummary)
{
    if (!sam::Enabled())
        return false;
    return withReader(true, [&](SamReader& reader) {
        reader.setUser(user);
        // The reader works on an int, so the rights go in and come back through a copy. The
        // caller's incoming bits are the starting value, and the copy back happens even when the
        // answer is false; only an exception leaves rights untouched.
        int value = static_cast<int>(rights);
        const bool answered = reader.getSysRights(value, visible, useSummary);
        rights = static_cast<uint32_t>(value);
        return answered;
    });
}

void GetAssignments(std::set<std::string>& groups, std::set<std::string>& users, std::set<std::string>& localGroups,
                    bool& allUsers, bool visibleOnly)
{
    // When not enabled, the sets and allUsers keep what the caller passed in, so the caller has to
    // initialise them.
    if (!sam::Enabled())
        return;
    withReader(true, [&](SamReader& reader) {
        reader.getAssignments(groups, users, localGroups, allUsers, visibleOnly);
        // A dummy value, since withReader stores what the body returns and cannot store void.
        return true;
    });
}

}  // namespace front

bool PamAppOk(ADObject& user, const std::string& application, bool)
{
    if (!Enabled())
        return false;
    return withReader(true, [&](SamReader& reader) {
        reader.setUser(user);
        return reader.pamAppOk(application);
    });
}

boost::shared_ptr<ADObjectListImpl> GetRolesForUser(ADObject& user)
{
    // Callers get an empty list and not a null pointer, and it has no header entry either, so
    // check for empty before using front().
    if (!Enabled())
        return boost::make_shared<ADObjectListImpl>();
    return withReader(true, [&](SamReader& reader) {
        reader.setUser(user);
        return reader.getRolesForUser();
    });
}

boost::shared_ptr<ADObjectListImpl> GetRolesForUser(const std::string& name, const std::string& uid,
                                                    const std::string& gid)
{
    if (!Enabled())
        return boost::make_shared<ADObjectListImpl>();
    return withReader(true, [&](SamReader& reader) {
        // A local user is identified by these three strings instead of a directory object; from
        // here on the role query is the same as in the other overload.
        reader.setLocalUser(name, uid, gid);
        return reader.getRolesForUser();
    });
}

void GetAssignmentsForLocal(NameSet& localGroups, NameSet& userNames, NameSet& uids, bool& allLocalUsers,
                            bool visibleOnly)
{
    if (!Enabled())
        return;
    // The reader fills the caller's sets directly through the captured references, so an exception
    // midway may leave them partly filled.
    withReader(true, [&](SamReader& reader) {
        reader.getAssignmentsForLocal(localGroups, userNames, uids, allLocalUsers, visibleOnly);
        return true;
    });
}

bool GetSysRights(const std::string& name, const std::string& uid, const std::string& gid, uint32_t& rights,
                  bool& visible, bool useSummary)
{
    if (!Enabled())
        return false;
    // Same copy through int as in the front's version, with the user set from local account
    // values.
    return withReader(true, [&](SamReader& reader) {
        reader.setLocalUser(name, uid, gid);
        int value = static_cast<int>(rights);
        const bool answered = reader.getSysRights(value, visible, useSummary);
        rights = static_cast<uint32_t>(value);
        return answered;
    });
}

bool GetAlwaysPermitLoginRAs(NameSet& userNames, NameSet& uids, NameSet& localGroups, bool& allLocalUsers)
{
    if (!Enabled())
        return false;
    VEXO_LOG(interfaceLogger(), Logger::DEBUG, "%s", "Getting always permit login RAs ...");
    // No user is set first, because the question concerns the store's assignments as a whole.
    return withReader(true, [&](SamReader& reader) {
        return reader.getAlwaysPermitLoginRAs(userNames, uids, localGroups, allLocalUsers);
    });
}

bool GetDBTime(int64_t& time)
{
    if (!Enabled())
        return false;
    bool answered = false;
    try {
        // With create false a missing or unreadable store raises NotFoundException instead of
        // starting a load. The handler below turns that into a false answer, and answered lives
        // outside the try so that it is still false then.
        withReader(false, [&](SamReader& reader) {
            answered = reader.getDBTime(time);
            return answered;
        });
    } catch (const std::exception& e) {
        VEXO_LOG(interfaceLogger(), Logger::DEBUG, "Exception reading KQ DB timestamp: %s", e.what());
    }
    return answered;
}

std::string GetStoreInfo()
{
    // Each line is formatted here and cut by snprintf at 199 characters; with four blanks and the
    // newline, a group name of up to 194 characters fits whole.
    char line[200];
    std::string text = "================= Permora Info =====================================================\n";
    std::snprintf(line, sizeof line, "  Database: %s\n", kKQCachePath);
    text += line;
    // Read before the assignments are queried, so a connection opened for that query is not
    // counted: a fresh process can report 0 and still list groups below.
    std::snprintf(line, sizeof line, "  Cached connections: %ld\n", static_cast<long>(SamReader::PoolSize()));
    text += line;
    text += "  Active ZAGs\n";
    NameSet groups, users, localGroups;
    bool allUsers = false;
    // Asks for all assignments, not only the visible ones. If groups stays empty, the block ends
    // with the "Active ZAGs" heading.
    GetAssignments(groups, users, localGroups, allUsers, false);
    for (const std::string& group : groups) {
        std::snprintf(line, sizeof line, "    %s\n", group.c_str());
        text += line;
    }
    return text;
}

}  // namespace vexo::sam
