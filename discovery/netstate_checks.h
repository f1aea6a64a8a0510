// Whether a controller may serve a service: its flags, its probed ports, the
// trust kind of its domain and the configuration's block and allow lists.
// Pure checks: nothing here changes state.
#pragma once

#include "discovery/dcinfo.h"

#include <string>

namespace vexo {

// The controller's flags offer the service (and, when asked, a writable
// directory).
bool CheckServiceType(int serviceType, const DCInfo& info, bool writable);
// False when the port probe found the service's ports blocked.
bool CheckServicePort(int serviceType, const DCInfo& info);
// The full per-service verdict (every directory service also needs Kerberos
// on the controller).
bool CheckGoodService(int serviceType, const DCInfo& info, bool writable);
bool CheckGoodService(int serviceType, const DCInfoPtr& info, bool writable);

// The agent's trust knowledge; without an agent: no MIT realm, no
// outbound-only trust, a directory domain.
bool isMitRealm(const std::string& domain);
bool isOutBoundTrust(const std::string& domain);
bool isDirectoryDomain(const std::string& domain);

// Whether the configuration forbids the controller for the domain
// ("dns.block", then the "dns.gc."/"dns.dc." allow list of the domain).
bool isDCBlocked(const std::string& controller, const std::string& domain, bool globalCatalog);

}  // namespace vexo
