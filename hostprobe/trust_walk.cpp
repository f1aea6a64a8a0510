// The walk over the trusts: save and restore of the operand's settings, the
// depth-first visit and the run of the domain test set per trusted domain.
#include "hostprobe/trust_checks.h"

#include "discovery/netstate_model.h"
#include "hostprobe/check_groups.h"
#include "hostprobe/check_options.h"
#include "hostprobe/test_result.h"
#include "runtime/string_util.h"

namespace vexo {

namespace {

// The operand's settings that a trusted domain's run replaces.
struct SavedSettings {
    explicit SavedSettings(const CheckOptions& options)
        : chosenDc(options.chosenDc), noFunctionalityLevels(options.noFunctionalityLevels),
          forestRoot(options.forestRoot), siteName(options.siteName), dcListCut(options.dcListCut),
          domain(options.domain), servername(options.servername), xdomain(options.xdomain) {}

    void restore(CheckOptions& options) const {
        options.chosenDc = chosenDc;
        options.noFunctionalityLevels = noFunctionalityLevels;
        options.forestRoot = forestRoot;
        options.siteName = siteName;
        options.dcListCut = dcListCut;
        options.domain = domain;
        options.servername = servername;
        options.xdomain = xdomain;
    }

    // Only the pointer is saved, so the record has to outlive the walk.
    DcRecord* chosenDc;
    bool noFunctionalityLevels;
    std::string forestRoot;
    std::string siteName;
    bool dcListCut;
    std::string domain;
    std::string servername;
    bool xdomain;
};

// Trust attribute of a forest trust: its forest's own trusts count too.
constexpr long FOREST_TRANSITIVE = 8;

}  // namespace

void walkTrustedDomains() {
    CheckOptions& options = *settings;
    const SavedSettings saved(options);
    VisitedDomains visited;
    const std::string operand = toUpper(options.domain);
    // The operand counts as reached, so a domain that trusts it back does not cause a second run
    // for it. The key is upper case because findTrustedDomains looks names up that way.
    visited[operand] = options.domain;
    try {
        findTrustedDomains(options.domain, visited);
    } catch (...) {
        // An exception out of a domain's run must not leave the settings describing the trusted
        // domain.
        saved.restore(options);
        throw;
    }
    saved.restore(options);
}

void findTrustedDomains(const std::string& domain, VisitedDomains& visited) {
    ADObjectList found;
    // On the outermost call, domain refers to options.domain, which trustDomainDiagnostics
    // overwrites in the loop below. Read it only here, before the loop.
    checkGcForTrusts(domain, "", TRUST_SEARCH_FILTER, TRUST_SEARCH_ATTRIBUTES, found);
    for (ADObject& trust : *found) {
        const long bits = getIntAttr(trust, "trustAttributes", 0);
        const std::string name = toUpper(getStringAttr(trust, "cn", ""));
        if (visited.count(name) != 0) {
            continue;
        }
        // Marked before the run and the descent, so that forests trusting each other cannot
        // recurse without end.
        visited[name] = name;
        trustDomainDiagnostics(name);
        // A bit test, not a comparison: trustAttributes 40 (32 + 8) leaves 8 and is followed, 32
        // leaves 0 and is not.
        if ((bits & FOREST_TRANSITIVE) != 0) {
            findTrustedDomains(name, visited);
        }
    }
}

void trustDomainDiagnostics(const std::string& name) {
    logLine() << "Trust Domain Diagnostics:" << name << '\n';
    CheckOptions& options = *settings;
    // These values stay until the next trusted domain or until walkTrustedDomains restores them.
    // The resets keep the server, site and chosen DC of the operand or of the previous domain out
    // of this run.
    options.domain = name;
    options.servername.clear();
    options.xdomain = false;
    options.chosenDc = nullptr;
    options.noFunctionalityLevels = false;
    options.forestRoot.clear();
    options.siteName.clear();
    options.dcListCut = false;
    domainDiagnostics();
}

}  // namespace vexo
