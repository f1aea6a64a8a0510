// The local-account handler's group look-up, scripted and recorded.
#include "tests/kq/doubles/local_groups_double.h"

#include <map>
#include <mutex>

#include "localacct/handler.h"

namespace vexo {

namespace {

struct Script {
    std::mutex mutex;
    std::map<std::string, std::set<std::string>> groups;
    std::vector<test::LocalGroupsCall> calls;
};

Script& script()
{
    static Script s;
    return s;
}

}  // namespace

void LocalAccountHandler::setLocalUserGroups(UserMap&, UserMap&, GroupMap&, GroupMap&) {}

bool LocalAccountHandler::getLocalUserGroups(const std::string& userName, const std::string& primaryGid,
                                             NameSet& groups)
{
    std::lock_guard<std::mutex> guard(script().mutex);
    script().calls.push_back({userName, primaryGid});
    const auto it = script().groups.find(userName);
    if (it == script().groups.end())
        return false;
    groups.insert(it->second.begin(), it->second.end());
    return true;
}

namespace test {

void scriptLocalGroups(const std::string& user, const std::set<std::string>& groups)
{
    std::lock_guard<std::mutex> guard(script().mutex);
    script().groups[user] = groups;
}

std::vector<LocalGroupsCall> localGroupsCalls()
{
    std::lock_guard<std::mutex> guard(script().mutex);
    return script().calls;
}

void resetLocalGroups()
{
    std::lock_guard<std::mutex> guard(script().mutex);
    script().groups.clear();
    script().calls.clear();
}

}  // namespace test
}  // namespace vexo
