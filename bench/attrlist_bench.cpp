// bench-depends: vexo vexo_testmounts
// Attribute-list ids and the cost of storing users through the domain helper.
// attrListId of a well-known list (found by its address) against a copy of
// the union list (hashed name by name): target at most 0.1 times. A store of
// 10,000 users through ADObjectHelper (checkIndexed, which removes the
// object's keys first, then index) against the same keys put alone into
// index files of their own: target at most 3 times.
// The store cases need root: "/var/tolvenor" is a tmpfs in a private mount
// namespace of the benchmark's own.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "adobject/adobject.h"
#include "bench/private_tolvenor.h"
#include "cache/nocachemode.h"
#include "objecthelper/ad_object_helper.h"
#include "objecthelper/guidindex.h"
#include "objecthelper/objecthelper.h"
#include "objecthelper/user_object_helper.h"
#include "runtime/string_util.h"
#include "wire/sid.h"

namespace {

using namespace vexo;

constexpr int USERS = 10000;
constexpr const char* DOMAIN_SID = "S-1-5-21-1000-2000-3000";

// Empty when the private /var/tolvenor is in place, else why not; the
// cache's indexes are switched on.
const std::string& setUpProblem()
{
    static const std::string problem = [] {
        const std::string why = bench::privateTolvenorProblem();
        if (why.empty())
            NoCacheMode::reset();
        return why;
    }();
    return problem;
}

// --- attrListId

void BM_AttrListIdWellKnown(benchmark::State& state)
{
    const char* const* list = UserObjectHelper::attrList();
    for (auto _ : state)
        benchmark::DoNotOptimize(attrListId(list));
}
BENCHMARK(BM_AttrListIdWellKnown);

void BM_AttrListIdHashedUnion(benchmark::State& state)
{
    std::vector<std::string> names;
    for (const char* const* name = allAttrList(); *name != nullptr; ++name)
        names.emplace_back(*name);
    std::vector<const char*> copy;
    for (const std::string& name : names)
        copy.push_back(name.c_str());
    copy.push_back(nullptr);
    state.counters["names"] = static_cast<double>(names.size());
    for (auto _ : state)
        benchmark::DoNotOptimize(attrListId(copy.data()));
}
BENCHMARK(BM_AttrListIdHashedUnion);

// --- storing users

struct BenchUser {
    std::string dn;
    std::string sid;
    std::string sam;
    std::string uid;
    std::string unixName;
    Guid guid;
};

const std::vector<BenchUser>& users()
{
    static const std::vector<BenchUser> all = [] {
        std::vector<BenchUser> out;
        for (int i = 0; i < USERS; ++i) {
            BenchUser user;
            user.sam = "user" + std::to_string(i);
            user.dn = "CN=" + user.sam + ",OU=bench,DC=vexo,DC=test";
            user.sid = std::string(DOMAIN_SID) + "-" + std::to_string(2000 + i);
            user.uid = std::to_string(20000 + i);
            user.unixName = "u" + std::to_string(i);
            GuidBytes bytes{};
            bytes.b[0] = static_cast<uint8_t>(i);
            bytes.b[1] = static_cast<uint8_t>(i >> 8);
            bytes.b[15] = 2;
            user.guid = Guid(bytes);
            out.push_back(user);
        }
        return out;
    }();
    return all;
}

ADObject userObject(const BenchUser& user)
{
    ADObject object(user.dn);
    object["_objectCategory"] = "Person";
    object["sAMAccountName"] = user.sam;
    object["_Uid"] = user.uid;
    object["_UnixName"] = user.unixName;
    object.setGuid(user.guid);
    object.setSID(user.sid);
    object.setIndexed(true);
    return object;
}

void removeIndexFiles(const std::vector<const char*>& names)
{
    for (const char* name : names)
        (void)std::remove((std::string(bench::TOLVENOR_DIRECTORY) + "/" + name + ".idx").c_str());
}

void BM_StoreUsersThroughHelper(benchmark::State& state)
{
    if (!setUpProblem().empty()) {
        state.SkipWithError(setUpProblem().c_str());
        return;
    }
    std::vector<ADObject> objects;
    for (const BenchUser& user : users())
        objects.push_back(userObject(user));
    ADObjectHelper& helper = ADObjectHelper::instance();
    for (auto _ : state) {
        state.PauseTiming();
        helper.clearAllIndexes();
        state.ResumeTiming();
        for (ADObject& object : objects) {
            if (!helper.checkIndexed(object))
                helper.index(object);
        }
    }
}
BENCHMARK(BM_StoreUsersThroughHelper)->Unit(benchmark::kMillisecond);

// The keys the helper writes for each user (its DN and SID, the UID, the
// Unix name and the account name), put alone.
void BM_StoreUserKeysAlone(benchmark::State& state)
{
    if (!setUpProblem().empty()) {
        state.SkipWithError(setUpProblem().c_str());
        return;
    }
    struct Keys {
        std::string dn, sid, uid, unixName, sam;
        Guid guid;
    };
    std::vector<Keys> keys;
    for (const BenchUser& user : users()) {
        keys.push_back({toLower(user.dn), toLower(SID(user.sid).toDN()), user.uid, user.unixName,
                        toUpper("~:SAM:" + user.sam + "@VEXO.TEST"), user.guid});
    }
    for (auto _ : state) {
        state.PauseTiming();
        removeIndexFiles({"alone_dn", "alone_uid", "alone_uname"});
        state.ResumeTiming();
        GuidIndex dn("alone_dn");
        GuidIndex uid("alone_uid");
        GuidIndex uname("alone_uname");
        for (const Keys& key : keys) {
            dn.put(key.dn, key.guid);
            dn.put(key.sid, key.guid);
            uid.put(key.uid, key.guid);
            uname.put(key.unixName, key.guid);
            uname.put(key.sam, key.guid);
        }
    }
}
BENCHMARK(BM_StoreUserKeysAlone)->Unit(benchmark::kMillisecond);

}  // namespace
