#include "audit/audit_trail_zq_libloader.h"

#include "runtime/log.h"
#include "runtime/mutex.h"
#include "runtime/no_destructor.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <utility>

namespace vexo {
namespace {

// Our side of the exchange is 1.0.0, and the oldest library we take is 1.0.0.
constexpr int kOwnVersion = 100;
constexpr int kOldestLibraryVersion = 100;

// Never destroyed, so it outlives the loader that the exit-time destruction
// of the holder below tears down.
Mutex& loaderMutex()
{
    static NoDestructor<Mutex> mutex;
    return *mutex;
}

std::shared_ptr<ATZqLibDynamicLoader>& loaderHolder()
{
    static std::shared_ptr<ATZqLibDynamicLoader> holder;
    return holder;
}

std::optional<std::string>& pathOverride()
{
    static NoDestructor<std::optional<std::string>> path;
    return *path;
}

LoggerPtr loaderLog() { return Logger::GetThreadPrivateLogger("audittrail.zqloader"); }

int versionNumber(const int (&v)[3]) { return v[0] * 100 + v[1] * 10 + v[2]; }

}  // namespace

std::string zqAuditTrailLibPath()
{
    if (pathOverride())
        return *pathOverride();
    return std::string("/usr/share/tolvenor/") + "lib" + "/zuriveriz.so";
}

ScopedZqLibPath::ScopedZqLibPath(std::string path) : m_hadPrevious(pathOverride().has_value())
{
    if (m_hadPrevious)
        m_previous = *pathOverride();
    pathOverride() = std::move(path);
}

ScopedZqLibPath::~ScopedZqLibPath()
{
    if (m_hadPrevious)
        pathOverride() = m_previous;
    else
        pathOverride().reset();
}

std::shared_ptr<ATZqLibDynamicLoader> ATZqLibDynamicLoader::instance()
{
    Lock guard(loaderMutex());
    std::shared_ptr<ATZqLibDynamicLoader>& holder = loaderHolder();
    if (!holder)
        holder = std::make_shared<ATZqLibDynamicLoader>();
    ATZqLibDynamicLoader& loader = *holder;
    if (loader.m_state == NOT_TRIED || loader.m_state == OPEN_FAILED)
        loader.loadLibrary();
    if (loader.m_state == LOADED) {
        if (!loader.m_symbolsResolved)
            loader.loadSymbols();
        if (loader.m_symbolsResolved && loader.m_versionState == VERSION_UNCHECKED)
            loader.checkVersion();
    }
    return holder;
}

ATZqLibDynamicLoader::~ATZqLibDynamicLoader() { unloadLibrary(); }

bool ATZqLibDynamicLoader::isReady()
{
    Lock guard(loaderMutex());
    return m_state == LOADED && m_symbolsResolved && m_versionState == VERSION_ACCEPTED;
}

int ATZqLibDynamicLoader::command(const char* name, void* args)
{
    Lock guard(loaderMutex());
    if (m_versionState != VERSION_ACCEPTED || m_command == nullptr)
        return 1;
    return m_command(name, args);
}

int ATZqLibDynamicLoader::getInstallationName(char** name, int* flag)
{
    if (m_getInstallationName != nullptr)
        return m_getInstallationName(name, flag);
    if (flag != nullptr)
        *flag = 1;
    if (name != nullptr)
        *name = nullptr;
    return 0;
}

void ATZqLibDynamicLoader::unloadLibrary()
{
    Lock guard(loaderMutex());
    if (m_handle != nullptr) {
        if (m_command != nullptr) {
            // Our own command: at exit the process-wide pointer that
            // instance() hands out is the one being destroyed.
            struct {
                const char* typeName;
            } disconnect{"AtapiDisconnectArgs"};
            command("Disconnect", &disconnect);
        }
        dlclose(m_handle);
        m_handle = nullptr;
    }
    m_state = NOT_TRIED;
    m_symbolsResolved = false;
    m_versionState = VERSION_UNCHECKED;
}

void ATZqLibDynamicLoader::loadLibrary()
{
    const std::string path = zqAuditTrailLibPath();
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        int error = errno;
        VEXO_LOG(loaderLog(), Logger::DEBUG,
                 "Unable to locate ZQ audit trail library %s (errno=%d). Please make sure you have Vashtrel "
                 "install or the installed ZQ does support AuditTrail event logging. Skip logging AuditTrail "
                 "event to ZQ.",
                 path.c_str(), error);
        m_state = MISSING;
        return;
    }
    m_handle = dlopen(path.c_str(), RTLD_LAZY);
    if (m_handle != nullptr) {
        m_state = LOADED;
        return;
    }
    const char* reason = dlerror();
    VEXO_LOG(loaderLog(), Logger::INFO, "Fail to load library %s, reason:%s, will try again in next round",
             path.c_str(), reason != nullptr ? reason : "");
    m_state = OPEN_FAILED;
}

void ATZqLibDynamicLoader::loadSymbols()
{
    if (m_state != LOADED)
        return;
    auto find = [this](const char* name) { return dlsym(m_handle, name); };
    m_getVerMajor = reinterpret_cast<IntFn>(find("AtapiGetVerMajor"));
    m_getVerMinor = reinterpret_cast<IntFn>(find("AtapiGetVerMinor"));
    m_getVerPatch = reinterpret_cast<IntFn>(find("AtapiGetVerPatch"));
    m_getMinSupportVerMajor = reinterpret_cast<IntFn>(find("AtapiGetMinSupportVerMajor"));
    m_getMinSupportVerMinor = reinterpret_cast<IntFn>(find("AtapiGetMinSupportVerMinor"));
    m_getMinSupportVerPatch = reinterpret_cast<IntFn>(find("AtapiGetMinSupportVerPatch"));
    m_getInstallationName = reinterpret_cast<NameFn>(find("AtapiGetInstallationName"));
    m_command = reinterpret_cast<CommandFn>(find("AtapiCommand"));
    m_symbolsResolved = m_getVerMajor && m_getVerMinor && m_getVerPatch && m_getMinSupportVerMajor &&
                        m_getMinSupportVerMinor && m_getMinSupportVerPatch && m_command;
}

int ATZqLibDynamicLoader::getLibVersion()
{
    if (!m_symbolsResolved)
        return 0;
    m_libVersion[0] = m_getVerMajor();
    m_libVersion[1] = m_getVerMinor();
    m_libVersion[2] = m_getVerPatch();
    return versionNumber(m_libVersion);
}

int ATZqLibDynamicLoader::getLibMinSupportVersion()
{
    if (!m_symbolsResolved)
        return 0;
    m_minSupportVersion[0] = m_getMinSupportVerMajor();
    m_minSupportVersion[1] = m_getMinSupportVerMinor();
    m_minSupportVersion[2] = m_getMinSupportVerPatch();
    return versionNumber(m_minSupportVersion);
}

void ATZqLibDynamicLoader::checkVersion()
{
    if (!m_symbolsResolved)
        return;
    const int library = getLibVersion();
    const int minimum = getLibMinSupportVersion();
    m_versionState = VERSION_REFUSED;
    auto u = [](int v) { return static_cast<unsigned>(v); };
    if (library < kOldestLibraryVersion) {
        VEXO_LOG(loaderLog(), Logger::INFO,
                 "The KIV min support version %u.%u.%u is newer than ZQ audit trail library version %u.%u.%u, "
                 "the logging to ZQ is skipped. please update ZQ audit trail library",
                 1u, 0u, 0u, u(m_libVersion[0]), u(m_libVersion[1]), u(m_libVersion[2]));
        return;
    }
    if (minimum > kOwnVersion && library > kOwnVersion) {
        VEXO_LOG(loaderLog(), Logger::INFO,
                 "The ZQ audit trail library min support version %u.%u.%u is newer than KIV version %u.%u.%u, "
                 "the logging to ZQ is skipped. please update KIV",
                 u(m_minSupportVersion[0]), u(m_minSupportVersion[1]), u(m_minSupportVersion[2]), 1u, 0u, 0u);
        return;
    }
    m_versionState = VERSION_ACCEPTED;
}

}  // namespace vexo
