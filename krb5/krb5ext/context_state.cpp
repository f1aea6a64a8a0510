/*
 * Holds a record for each library context in a mutex-guarded map and ties its lifetime to the
 * context through a trace hook. attach() makes the entry and installs the hook with the record as
 * its data; later trace events pass through the hook to the application's callback. An event
 * without trace information makes the hook drop the record and release what it holds.
 */
#include "krb5/krb5ext/context_state.h"

#include <map>
#include <memory>
#include <mutex>

#include "krb5/krb5ext/layer_profile.h"

namespace vexo::krb5ext {

namespace {

std::mutex& tableMutex()
{
    static std::mutex m;
    return m;
}

std::map<krb5_context, std::unique_ptr<ContextRecord>>& table()
{
    // Never destroyed: contexts may be freed by static destructors of other
    // units after this one's would have run.
    static auto* t = new std::map<krb5_context, std::unique_ptr<ContextRecord>>;
    return *t;
}

void drop(krb5_context context, ContextRecord* record)
{
    std::unique_ptr<ContextRecord> owned;
    {
        // The lock covers only the lookup and the move out of the table. The callbacks below run
        // without it, since the mutex is not recursive and one that came back through find() or
        // attach() would deadlock.
        std::lock_guard<std::mutex> guard(tableMutex());
        auto found = table().find(context);
        // A table entry that belongs to a different record stays untouched, and nothing is
        // released.
        if (found == table().end() || found->second.get() != record) {
            return;
        }
        owned = std::move(found->second);
        table().erase(found);
    }
    if (owned->trace != nullptr) {
        owned->trace(context, nullptr, owned->traceData);
    }
    if (owned->gicData != nullptr && owned->gicFree != nullptr) {
        owned->gicFree(owned->gicData);
    }
    releaseProfile(owned->profile);
}

extern "C" void traceHook(krb5_context context, const krb5_trace_info* info, void* data)
{
    auto* record = static_cast<ContextRecord*>(data);
    if (info == nullptr) {
        drop(context, record);
        return;
    }
    if (record->trace != nullptr) {
        record->trace(context, info, record->traceData);
    }
}

}  // namespace

ContextRecord* find(krb5_context context)
{
    std::lock_guard<std::mutex> guard(tableMutex());
    auto found = table().find(context);
    return found != table().end() ? found->second.get() : nullptr;
}

ContextRecord* attach(krb5_context context)
{
    if (context == nullptr) {
        return nullptr;
    }
    ContextRecord* record = nullptr;
    {
        std::lock_guard<std::mutex> guard(tableMutex());
        auto& slot = table()[context];
        if (slot) {
            return slot.get();
        }
        slot = std::make_unique<ContextRecord>();
        slot->context = context;
        record = slot.get();
    }
    // Outside the lock: replacing a callback calls the old one (a record of
    // an earlier context at this address is gone by now).
    (void)krb5_set_trace_callback(context, &traceHook, record);
    return record;
}

void bindLastProfileCopy(ContextRecord& record)
{
    auto data = takeLastCopy();
    if (!data) {
        return;
    }
    profile_t handle = nullptr;
    if (makeHandle(data, &handle) == 0) {
        // The old handle goes only once the new one exists, so a failed makeHandle leaves the
        // record's profile as it was.
        releaseProfile(record.profile);
        record.profile = handle;
    }
}

}  // namespace vexo::krb5ext
