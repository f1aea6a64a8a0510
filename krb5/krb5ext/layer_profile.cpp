#include "krb5/krb5ext/layer_profile.h"

extern "C" {
#include <et/com_err.h>
}
#include <krb5.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>

namespace vexo::krb5ext {

namespace {

const char DEFAULT_FILES[] = "/etc/krb5.conf:/usr/share/tolvenor/kerberos/etc/krb5.conf";
// The KCM service of the product; stock KCM handles reach it unless a file
// names another socket.
const char KCM_SOCKET[] = "/var/run/.vorantis-kcm-socket";

// The cbdata of one profile: its own reference to the shared data.
struct Handle {
    std::shared_ptr<ProfileData> data;
};

thread_local std::shared_ptr<ProfileData> lastCopy;

std::mutex& registryMutex()
{
    static std::mutex m;
    return m;
}
std::map<profile_t, std::shared_ptr<ProfileData>>& registry()
{
    static auto* r = new std::map<profile_t, std::shared_ptr<ProfileData>>;
    return *r;
}

ProfileKey keyOf(const char* const* names)
{
    ProfileKey key;
    for (; names != nullptr && *names != nullptr; ++names) {
        key.emplace_back(*names);
    }
    return key;
}

char** toList(const std::vector<std::string>& values)
{
    auto** list = static_cast<char**>(std::calloc(values.size() + 1, sizeof(char*)));
    if (list == nullptr) {
        return nullptr;
    }
    for (size_t i = 0; i < values.size(); ++i) {
        list[i] = ::strdup(values[i].c_str());
        if (list[i] == nullptr) {
            profile_free_list(list);
            return nullptr;
        }
    }
    return list;
}

long mapSyntax(long code)
{
    // The stock context creation reports these parse errors as one code,
    // whose message callers and administrators know.
    switch (code) {
    case PROF_SECTION_NOTOP:
    case PROF_SECTION_SYNTAX:
    case PROF_RELATION_SYNTAX:
    case PROF_EXTRA_CBRACE:
    case PROF_MISSING_OBRACE:
        return KRB5_CONFIG_BADFORMAT;
    default:
        return code;
    }
}

long emptyBase(profile_t* out)
{
    const_profile_filespec_t none[] = {nullptr};
    return profile_init(none, out);
}

long openBase(const std::vector<std::string>& files, profile_t* out)
{
    *out = nullptr;
    if (files.empty()) {
        return emptyBase(out);
    }
    long code = openCheckedProfile(files, out);
    if (code == ENOENT) {
        return emptyBase(out);
    }
    return mapSyntax(code);
}

// One item of an iteration: a relation (value set) or a section (none).
using Item = std::pair<std::string, std::optional<std::string>>;

struct Iteration {
    std::vector<Item> items;
    size_t next = 0;
};

bool hasPrefix(const ProfileKey& key, const ProfileKey& prefix)
{
    return key.size() > prefix.size() && std::equal(prefix.begin(), prefix.end(), key.begin());
}

bool containsItem(const std::vector<Item>& items, const Item& item)
{
    for (const auto& i : items) {
        if (i.first == item.first && i.second.has_value() == item.second.has_value() &&
            (!i.second || *i.second == *item.second)) {
            return true;
        }
    }
    return false;
}

// Children of `names` that a value map adds: relations one level below,
// sections for deeper keys. Keys in `shadowed` already answered are left out.
void addChildren(const ProfileValues& values, const ProfileKey& names, int flags,
                 const std::vector<ProfileKey>& shadowed, std::vector<Item>& items)
{
    for (const auto& [key, vals] : values) {
        if (!hasPrefix(key, names)) {
            continue;
        }
        bool hidden = false;
        for (const auto& s : shadowed) {
            hidden = hidden || s == key;
        }
        if (hidden) {
            continue;
        }
        const std::string& child = key[names.size()];
        if (key.size() == names.size() + 1) {
            if ((flags & PROFILE_ITER_SECTIONS_ONLY) == 0) {
                for (const auto& v : vals) {
                    items.emplace_back(child, v);
                }
            }
        } else if ((flags & PROFILE_ITER_RELATIONS_ONLY) == 0) {
            Item section(child, std::nullopt);
            if (!containsItem(items, section)) {
                items.push_back(section);
            }
        }
    }
}

long baseItems(profile_t base, const char* const* names, int flags, std::vector<Item>& items)
{
    void* iter = nullptr;
    long code = profile_iterator_create(base, names, flags, &iter);
    if (code != 0) {
        return code;
    }
    for (;;) {
        char* name = nullptr;
        char* value = nullptr;
        code = profile_iterator(&iter, &name, &value);
        if (code != 0 || name == nullptr) {
            break;
        }
        items.emplace_back(name, value != nullptr ? std::optional<std::string>(value) : std::nullopt);
        profile_release_string(name);
        profile_release_string(value);
    }
    profile_iterator_free(&iter);
    return code;
}

extern "C" long getValues(void* cbdata, const char* const* names, char*** ret)
{
    auto& data = *static_cast<Handle*>(cbdata)->data;
    const ProfileKey key = keyOf(names);
    {
        std::lock_guard<std::mutex> guard(data.mutex);
        auto found = data.overlay.find(key);
        if (found != data.overlay.end()) {
            *ret = toList(found->second);
            return *ret != nullptr ? 0 : ENOMEM;
        }
    }
    long code = profile_get_values(data.base, names, ret);
    if (code != PROF_NO_RELATION && code != PROF_NO_SECTION) {
        return code;
    }
    std::lock_guard<std::mutex> guard(data.mutex);
    auto found = data.defaults.find(key);
    if (found == data.defaults.end()) {
        return code;
    }
    *ret = toList(found->second);
    return *ret != nullptr ? 0 : ENOMEM;
}

extern "C" void freeValues(void*, char** values)
{
    profile_free_list(values);
}

extern "C" void cleanup(void* cbdata)
{
    delete static_cast<Handle*>(cbdata);
}

extern "C" long copyProfile(void* cbdata, void** ret)
{
    auto& source = *static_cast<Handle*>(cbdata)->data;
    auto data = std::make_shared<ProfileData>();
    data->files = source.files;
    long code = openBase(data->files, &data->base);
    if (code != 0) {
        return code;
    }
    {
        std::lock_guard<std::mutex> guard(source.mutex);
        data->overlay = source.overlay;
        data->defaults = source.defaults;
    }
    lastCopy = data;
    *ret = new Handle{std::move(data)};
    return 0;
}

extern "C" long iteratorCreate(void* cbdata, const char* const* names, int flags, void** ret)
{
    auto& data = *static_cast<Handle*>(cbdata)->data;
    const ProfileKey key = keyOf(names);
    auto iteration = std::make_unique<Iteration>();
    std::lock_guard<std::mutex> guard(data.mutex);
    if ((flags & PROFILE_ITER_LIST_SECTION) != 0) {
        // Base entries not overridden, then overlay entries, then defaults
        // that neither sets.
        std::vector<Item> base;
        (void)baseItems(data.base, names, flags, base);
        for (auto& item : base) {
            ProfileKey child = key;
            child.push_back(item.first);
            if (!item.second || data.overlay.count(child) == 0) {
                iteration->items.push_back(std::move(item));
            }
        }
        addChildren(data.overlay, key, flags, {}, iteration->items);
        std::vector<ProfileKey> answered;
        for (const auto& item : iteration->items) {
            ProfileKey child = key;
            child.push_back(item.first);
            answered.push_back(std::move(child));
        }
        addChildren(data.defaults, key, flags, answered, iteration->items);
    } else {
        auto found = data.overlay.find(key);
        if (found != data.overlay.end()) {
            for (const auto& v : found->second) {
                iteration->items.emplace_back(key.empty() ? "" : key.back(), v);
            }
        } else {
            (void)baseItems(data.base, names, flags, iteration->items);
            auto fallback = data.defaults.find(key);
            if (iteration->items.empty() && fallback != data.defaults.end()) {
                for (const auto& v : fallback->second) {
                    iteration->items.emplace_back(key.back(), v);
                }
            }
        }
    }
    *ret = iteration.release();
    return 0;
}

extern "C" long iteratorNext(void*, void* iter, char** name, char** value)
{
    auto& iteration = *static_cast<Iteration*>(iter);
    *name = nullptr;
    *value = nullptr;
    if (iteration.next >= iteration.items.size()) {
        return 0;
    }
    const Item& item = iteration.items[iteration.next++];
    *name = ::strdup(item.first.c_str());
    if (*name == nullptr) {
        return ENOMEM;
    }
    if (item.second) {
        *value = ::strdup(item.second->c_str());
        if (*value == nullptr) {
            std::free(*name);
            *name = nullptr;
            return ENOMEM;
        }
    }
    return 0;
}

extern "C" void iteratorFree(void*, void* iter)
{
    delete static_cast<Iteration*>(iter);
}

extern "C" void freeString(void*, char* text)
{
    std::free(text);
}

extern "C" long flushProfile(void* cbdata)
{
    return profile_flush(static_cast<Handle*>(cbdata)->data->base);
}

profile_vtable* vtable()
{
    static profile_vtable table = [] {
        profile_vtable t{};
        t.minor_ver = 1;
        t.get_values = &getValues;
        t.free_values = &freeValues;
        t.cleanup = &cleanup;
        t.copy = &copyProfile;
        t.iterator_create = &iteratorCreate;
        t.iterator = &iteratorNext;
        t.iterator_free = &iteratorFree;
        t.free_string = &freeString;
        // No update/add/rename: through the generic calls the profile is
        // read-only; profile_set_* writes it.
        t.flush = &flushProfile;
        return t;
    }();
    return &table;
}

}  // namespace

ProfileData::~ProfileData()
{
    if (base != nullptr) {
        profile_release(base);
    }
}

std::vector<std::string> configuredFiles(bool secure)
{
    const char* env = secure ? nullptr : ::secure_getenv("KRB5_CONFIG");
    std::string list = env != nullptr ? env : DEFAULT_FILES;
    std::vector<std::string> files;
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find(':', start);
        if (end == std::string::npos) {
            end = list.size();
        }
        if (end > start) {
            files.push_back(list.substr(start, end - start));
        }
        start = end + 1;
    }
    return files;
}

long checkConfiguredFiles()
{
    return guardConfigFiles(configuredFiles(false));
}

long openCheckedProfile(const std::vector<std::string>& files, profile_t* out)
{
    *out = nullptr;
    const long code = guardConfigFiles(files);
    if (code != 0) {
        return code;
    }
    std::vector<const char*> specs;
    for (const auto& f : files) {
        specs.push_back(f.c_str());
    }
    specs.push_back(nullptr);
    return profile_init_flags(specs.data(), PROFILE_INIT_ALLOW_MODULE, out);
}

long makeProfile(const std::vector<std::string>& files, profile_t* out)
{
    auto data = std::make_shared<ProfileData>();
    data->files = files;
    long code = openBase(files, &data->base);
    if (code != 0) {
        return code;
    }
    data->defaults[{"libdefaults", "kcm_socket"}] = {KCM_SOCKET};
    return makeHandle(data, out);
}

long makeHandle(const std::shared_ptr<ProfileData>& data, profile_t* out)
{
    auto handle = std::make_unique<Handle>(Handle{data});
    long code = profile_init_vtable(vtable(), handle.get(), out);
    if (code != 0) {
        return code;
    }
    handle.release();  // owned by the profile now (cleanup)
    std::lock_guard<std::mutex> guard(registryMutex());
    registry()[*out] = data;
    return 0;
}

void releaseProfile(profile_t profile)
{
    if (profile == nullptr) {
        return;
    }
    {
        std::lock_guard<std::mutex> guard(registryMutex());
        registry().erase(profile);
    }
    profile_release(profile);
}

std::shared_ptr<ProfileData> dataOf(profile_t profile)
{
    std::lock_guard<std::mutex> guard(registryMutex());
    auto found = registry().find(profile);
    return found != registry().end() ? found->second : nullptr;
}

void clearLastCopy()
{
    lastCopy.reset();
}

std::shared_ptr<ProfileData> takeLastCopy()
{
    return std::exchange(lastCopy, nullptr);
}

void setOverlay(ProfileData& data, const ProfileKey& key, const std::string& value)
{
    std::lock_guard<std::mutex> guard(data.mutex);
    data.overlay[key] = {value};
}

void removeOverlay(ProfileData& data, const ProfileKey& key)
{
    std::lock_guard<std::mutex> guard(data.mutex);
    data.overlay.erase(key);
}

}  // namespace vexo::krb5ext
