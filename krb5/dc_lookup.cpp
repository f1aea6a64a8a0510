#include "krb5/dc_lookup.h"

#include <atomic>

#include "discovery/netstate.h"
#include "discovery/netstate_model.h"

namespace vexo {

namespace {

class NetworkStateLookup : public DcLookup {
public:
    std::string getForcedKdc(const std::string& domain) override { return NetworkState::getForcedKdc(domain); }
    bool checkForcedKdc() override { return NetworkState::threadContext().checkForcedKdc; }
    DCInfoPtr getDCInfo(const std::string& name) override { return NetworkState::getDCInfo(name, true); }
    void getDCsForDomain(const std::string& domain, int serviceType, SrvEntryList& result, int flags) override
    {
        NetworkState::getDCsForDomain(domain, serviceType, result, flags, false);
    }
};

NetworkStateLookup networkState;
std::atomic<DcLookup*> current{nullptr};

}  // namespace

DcLookup& dcLookup()
{
    DcLookup* lookup = current.load();
    return lookup != nullptr ? *lookup : networkState;
}

DcLookup* setDcLookup(DcLookup* lookup)
{
    return current.exchange(lookup);
}

}  // namespace vexo
