// The user helper's setting of the GECOS attribute and the prefix of the
// password hash values it keeps.
#pragma once

namespace vexo::objecthelper_detail {

inline constexpr const char* GECOS_KEY = "nss.gecos.attribute";
inline constexpr const char* DEFAULT_GECOS = "gecos";
inline constexpr const char* HASH_PREFIX = "kivPasswordHash:";

}  // namespace vexo::objecthelper_detail
