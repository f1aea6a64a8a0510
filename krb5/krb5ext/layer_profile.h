// The configuration profile of the layer's contexts: a read-only base (the
// stock file profile of the configured krb5.conf files, or an empty one)
// under an in-memory overlay that is read first, with defaults that apply
// only where neither sets anything. Stock libkrb5 sees it as a vtable
// profile; the shared data lives as long as the last profile using it.
#pragma once

#include "krb5/krb5ext/config_guard.h"
#include "krb5/krb5ext/krb5ext.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vexo::krb5ext {

using ProfileKey = std::vector<std::string>;  // section, relation[, sub-name]
using ProfileValues = std::map<ProfileKey, std::vector<std::string>>;

struct ProfileData {
    std::vector<std::string> files;  // what the base was read from (copies reread them)
    profile_t base = nullptr;        // stock profile; empty when no file was opened
    std::mutex mutex;                // guards the two maps
    ProfileValues overlay;
    ProfileValues defaults;

    ProfileData() = default;
    ProfileData(const ProfileData&) = delete;
    ProfileData& operator=(const ProfileData&) = delete;
    ~ProfileData();
};

// The configured files: KRB5_CONFIG (colon-separated) unless secure, else
// "/etc/krb5.conf" and the product's own krb5.conf.
std::vector<std::string> configuredFiles(bool secure);

// A new profile of the layer over these files (none: empty base), each
// checked by guardConfigFiles first. Stock syntax codes become
// KRB5_CONFIG_BADFORMAT; other codes stay as they are.
long makeProfile(const std::vector<std::string>& files, profile_t* out);
// The checks of makeProfile over the configured files, for code that then
// lets stock krb5_init_context read them: 0 when they pass.
long checkConfiguredFiles();

// A stock profile of these files alone, checked as makeProfile checks them.
long openCheckedProfile(const std::vector<std::string>& files, profile_t* out);

// A new profile handle on existing data (changes are shared).
long makeHandle(const std::shared_ptr<ProfileData>& data, profile_t* out);
// Releases a profile this layer made (makeProfile/makeHandle).
void releaseProfile(profile_t profile);

// The data behind a profile this layer made; null for any other profile.
std::shared_ptr<ProfileData> dataOf(profile_t profile);

// The data of the last profile copy made on this thread (stock copies a
// context's profile through the vtable's copy function); taking it clears it.
void clearLastCopy();
std::shared_ptr<ProfileData> takeLastCopy();

// Overlay writes, seen by every profile on the data.
void setOverlay(ProfileData& data, const ProfileKey& key, const std::string& value);
void removeOverlay(ProfileData& data, const ProfileKey& key);

}  // namespace vexo::krb5ext
