#pragma once
// The host as the operating-system detection sees it: the uname call and the
// file-system root under which "/etc/os-release" and the other release files
// are read. Production code always uses the default probe (real uname, "/").
// Tests install another one with ScopedOsProbe to run the detectors against a
// fixture tree or a made-up uname answer.

#include <sys/utsname.h>

#include <optional>
#include <string>

namespace vexo {

class OsProbe {
public:
    virtual ~OsProbe() = default;

    // uname(2): 0 and the answer in out, or -1 on failure.
    virtual int uname(struct utsname& out) const;

    // The directory that stands for "/" ("/" by default).
    virtual std::string root() const;

    // The real path of a logical absolute path such as "/etc/os-release".
    // Messages always print the logical path, never this one.
    std::string hostPath(const std::string& logical) const;
};

// The probe in force; the default one when no ScopedOsProbe is alive.
const OsProbe& currentOsProbe();

// Installs a probe for its lifetime and restores the previous one after.
// Meant for tests only; the probe must outlive the guard.
class ScopedOsProbe {
public:
    explicit ScopedOsProbe(const OsProbe& probe);
    ~ScopedOsProbe();
    ScopedOsProbe(const ScopedOsProbe&) = delete;
    ScopedOsProbe& operator=(const ScopedOsProbe&) = delete;

private:
    const OsProbe* m_previous;
};

// A probe with fixed answers: a root directory and either a uname answer
// built from the four fields or a failing uname.
class FixedOsProbe : public OsProbe {
public:
    struct Uname {
        std::string sysname;
        std::string release;
        std::string version;
        std::string machine;
    };

    // uname not given: the real uname is used.
    explicit FixedOsProbe(std::string root, std::optional<Uname> answer = std::nullopt,
                          bool unameFails = false);

    int uname(struct utsname& out) const override;
    std::string root() const override;

private:
    std::string m_root;
    std::optional<Uname> m_answer;
    bool m_unameFails;
};

} // namespace vexo
