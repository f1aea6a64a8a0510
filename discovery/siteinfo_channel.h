// The log channel of the site information units.
#pragma once

namespace vexo::detail {

inline constexpr const char* kSiteInfoChannel = "dns.siteinfo";

}  // namespace vexo::detail
