#include "tests/hostprobe/domain/driver/driver_doubles.h"

#include <string>

#include "hostprobe/clock_checks.h"
#include "hostprobe/dc_probes.h"
#include "hostprobe/domain_dns.h"
#include "hostprobe/trust_checks.h"

namespace vexo::test {

DomainCheckDoubles& domainDoubles() {
    static DomainCheckDoubles doubles;
    return doubles;
}

namespace {

void record(const std::string& call, const std::string& hook) {
    DomainCheckDoubles& doubles = domainDoubles();
    doubles.calls.push_back(call);
    auto it = doubles.hooks.find(hook);
    if (it != doubles.hooks.end() && it->second) {
        it->second();
    }
}

void record(const std::string& name) {
    record(name, name);
}

}  // namespace

}  // namespace vexo::test

namespace vexo {

void checkDomainName() {
    test::record("checkDomainName");
}
bool findDomainControllers() {
    test::record("findDomainControllers");
    return test::domainDoubles().controllersInDns;
}
void findOurSite() {
    test::record("findOurSite");
}
void lookupSiteDcs() {
    test::record("lookupSiteDcs");
}
void checkDomainControllers(int count) {
    test::record("checkDomainControllers(" + std::to_string(count) + ")", "checkDomainControllers");
}
void checkGlobalCatalogs() {
    test::record("checkGlobalCatalogs");
}
bool checkOperationalDcs() {
    test::record("checkOperationalDcs");
    return test::domainDoubles().workingController;
}
void checkSiteDcs() {
    test::record("checkSiteDcs");
}
void checkDnsSymmetry() {
    test::record("checkDnsSymmetry");
}
void checkSite() {
    test::record("checkSite");
}
void checkClock() {
    test::record("checkClock");
}
void checkDomainClocks() {
    test::record("checkDomainClocks");
}

void prepareTrustBinding() {
    test::record("prepareTrustBinding");
}
bool checkGcForTrusts(const std::string& domain, const std::string& /*base*/, const std::string& /*filter*/,
                      const char* const* /*attrs*/, ADObjectList& out) {
    test::record("checkGcForTrusts(" + domain + ")", "checkGcForTrusts");
    out = ADObjectList();
    for (const auto& [cn, bits] : test::domainDoubles().trusts[domain]) {
        ADObject trust("CN=" + cn + ",CN=System,DC=vexolab,DC=test");
        trust["cn"].add(cn);
        if (bits >= 0) {
            trust["trustAttributes"].add(std::to_string(bits));
        }
        out->push_back(trust);
    }
    return true;
}

}  // namespace vexo
