// Profile writing for the layer's profiles and stock ones.
#include <cerrno>
#include <cstdio>

#include "krb5/krb5ext/krb5ext.h"
#include "krb5/krb5ext/layer_profile.h"

extern "C" {

long profile_set_string(profile_t profile, const char* section, const char* name, const char* subname,
                        const char* value, int persist)
{
    using namespace vexo::krb5ext;

    if (profile == nullptr) {
        return PROF_NO_PROFILE;
    }
    if (section == nullptr || name == nullptr || value == nullptr) {
        return EINVAL;
    }
    const char* names[] = {section, name, subname, nullptr};
    ProfileKey key{section, name};
    if (subname != nullptr) {
        key.emplace_back(subname);
    }
    auto data = dataOf(profile);
    if (!data) {
        // A stock file profile writes every change back into its file when
        // it is released, so an in-memory-only value cannot be kept there.
        if (persist == 0) {
            return EINVAL;
        }
        (void)profile_clear_relation(profile, names);
        return profile_add_relation(profile, names, value);
    }
    if (persist == 0) {
        setOverlay(*data, key, value);
        return 0;
    }
    (void)profile_clear_relation(data->base, names);
    long code = profile_add_relation(data->base, names, value);
    if (code == 0) {
        // The new file value is what readers see from now on.
        removeOverlay(*data, key);
    }
    return code;
}

long profile_set_boolean(profile_t profile, const char* section, const char* name, const char* subname,
                         int value, int persist)
{
    return profile_set_string(profile, section, name, subname, value != 0 ? "true" : "false", persist);
}

long profile_set_integer(profile_t profile, const char* section, const char* name, const char* subname,
                         int32_t value, int persist)
{
    char text[16];
    std::snprintf(text, sizeof(text), "%d", static_cast<int>(value));
    return profile_set_string(profile, section, name, subname, text, persist);
}

}  // extern "C"
