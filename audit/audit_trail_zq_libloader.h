// The loader of the auditing product's audit-trail library "zuriveriz": finds
// it at its fixed path, opens it, resolves its entry points, checks that its
// version and ours accept each other, and forwards commands to it. One loader
// per process; one recursive mutex serialises everything but
// getInstallationName. Channel "audittrail.zqloader".
#pragma once

#include <memory>
#include <string>

namespace vexo {

class ATZqLibDynamicLoader {
public:
    enum State { NOT_TRIED = 0, MISSING = 1, LOADED = 2, OPEN_FAILED = 3 };
    enum VersionState { VERSION_UNCHECKED = 0, VERSION_ACCEPTED = 1, VERSION_REFUSED = 2 };

    // The process-wide loader, brought as far as it can go: loaded, entry
    // points resolved and version checked. Never null.
    static std::shared_ptr<ATZqLibDynamicLoader> instance();

    ATZqLibDynamicLoader() = default;
    ~ATZqLibDynamicLoader();
    ATZqLibDynamicLoader(const ATZqLibDynamicLoader&) = delete;
    ATZqLibDynamicLoader& operator=(const ATZqLibDynamicLoader&) = delete;

    // Loaded, resolved and accepted.
    bool isReady();
    // The library's answer to the command, or 1 without calling it before
    // the version was accepted.
    int command(const char* name, void* args);
    // Asks the library for the installation name (malloc'ed, may be null;
    // the caller frees it). Without the entry point: null name, flag 1.
    int getInstallationName(char** name, int* flag);
    // Sends "Disconnect" when the library took commands, closes it and starts
    // over at the next instance().
    void unloadLibrary();

    int state() const noexcept { return m_state; }
    int versionState() const noexcept { return m_versionState; }

private:
    using IntFn = int (*)();
    using NameFn = int (*)(char**, int*);
    using CommandFn = int (*)(const char*, void*);

    void loadLibrary();
    void loadSymbols();
    void checkVersion();
    int getLibVersion();
    int getLibMinSupportVersion();

    int m_state = NOT_TRIED;
    bool m_symbolsResolved = false;
    int m_versionState = VERSION_UNCHECKED;
    void* m_handle = nullptr;
    IntFn m_getVerMajor = nullptr;
    IntFn m_getVerMinor = nullptr;
    IntFn m_getVerPatch = nullptr;
    IntFn m_getMinSupportVerMajor = nullptr;
    IntFn m_getMinSupportVerMinor = nullptr;
    IntFn m_getMinSupportVerPatch = nullptr;
    NameFn m_getInstallationName = nullptr;
    CommandFn m_command = nullptr;
    int m_libVersion[3] = {0, 0, 0};
    int m_minSupportVersion[3] = {0, 0, 0};
};

// The library's path: "/usr/share/tolvenor/lib/zuriveriz.so".
std::string zqAuditTrailLibPath();

// Tests only: replaces the path while it lives.
class ScopedZqLibPath {
public:
    explicit ScopedZqLibPath(std::string path);
    ~ScopedZqLibPath();
    ScopedZqLibPath(const ScopedZqLibPath&) = delete;
    ScopedZqLibPath& operator=(const ScopedZqLibPath&) = delete;

private:
    std::string m_previous;
    bool m_hadPrevious;
};

}  // namespace vexo
