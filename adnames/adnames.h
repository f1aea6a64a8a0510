// One account or principal name, parsed once into its ordered candidate
// forms (DN, extended GUID/SID reference, SPN, canonical name, NTLM name,
// UPN, bare account name), each with the domain to look in and, when the
// agent's policy blocks that domain or suffix, the reason. Callers try the
// forms in list order and skip blocked ones.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class VEXOException;

namespace vexo {

class NameAgent;

enum ADNameType : int32_t {
    ADNAME_UNKNOWN = 0,
    ADNAME_NTLM = 1,
    ADNAME_UPN = 2,
    ADNAME_ALTUPN = 3,
    ADNAME_SAMDOM = 4,
    ADNAME_MIT = 5,
    ADNAME_SPN = 6,
    ADNAME_CANONICAL = 7,
    ADNAME_FQDN = 8,
    ADNAME_GUID = 9,
    ADNAME_SID = 10,
    ADNAME_SAM = 11,
    ADNAME_SHORT_SPN = 12,
};

struct ADNameForm {
    int32_t type = ADNAME_UNKNOWN;
    // The text to look for.
    std::string name;
    // The domain to look in; empty for GUID and SID references.
    std::string domain;
    // Non-empty when the form is blocked.
    std::string blockReason;
};

using ADNameFormPtr = std::shared_ptr<ADNameForm>;

class ADNames {
public:
    using FormList = std::vector<ADNameFormPtr>;

    // All parsing happens here; the agent (the process's ADAgent, or none)
    // must outlive this object. Only failures outside the library's
    // exception family (allocation) leave.
    ADNames(NameAgent* agent, const std::string& name);
    virtual ~ADNames();

    // The block that ended the parse without a form, if any.
    bool getErrorText(std::string& text) const;
    // The first form of the type, or forms.end().
    FormList::iterator find(int type);
    // "ADNames: <name>" then " Unknown!\n", or "\n" and one line per form.
    std::string toString() const;
    static const char* typeName(int type);

    NameAgent* agent;
    std::string name;
    bool done = false;
    FormList forms;
    std::string errorText;

private:
    void addForm(int type, const std::string& formName, const std::string& formDomain);
    void noteBlocked(const VEXOException& e);
    bool checkDomain(const std::string& domain);
    std::string defaultDomain() const;
    static bool isServiceAccepted(const std::string& service);

    bool parseDN();
    bool parseSpn();
    bool parseCanonical();
    bool parseNtlm();
    bool parseUpn();
    bool parseSam();
};

}  // namespace vexo
