// What the KDC locator asks of the network state, as a narrow seam: the
// network state is a class of static members, so tests (and the krb5.conf
// code) put a table in its place here. The default is the network state.
#pragma once

#include <string>

#include "discovery/dcinfo.h"
#include "net/findsrv.h"

namespace vexo {

class DcLookup {
public:
    virtual ~DcLookup() = default;
    // The controller pinned for the domain on the calling thread; "" none.
    virtual std::string getForcedKdc(const std::string& domain) = 0;
    // The calling thread's forced-KDC check flag.
    virtual bool checkForcedKdc() = 0;
    // The controller's information, asking it when needed; may be empty.
    virtual DCInfoPtr getDCInfo(const std::string& name) = 0;
    // The domain's controllers for the service type in preference order.
    virtual void getDCsForDomain(const std::string& domain, int serviceType, SrvEntryList& result, int flags) = 0;
};

// The lookup in use.
DcLookup& dcLookup();
// Puts another lookup in place (null: the network state again); returns
// the one it replaces. The lookup must outlive its use.
DcLookup* setDcLookup(DcLookup* lookup);

}  // namespace vexo
