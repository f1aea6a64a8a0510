// What the credential helpers share: channels, wiping, the prompt and
// the maker of the bindings they connect.
#include <cstring>
#include <mutex>
#include <utility>

#include "cli/cli_ulkutils.h"
#include "cli/cli_ulkutils_internal.h"
#include "krb5/find_kdc.h"
#include "runtime/prompt_password.h"

namespace vexo {

namespace {

// PromptPassword's answer buffer, as its header describes it.
constexpr size_t PROMPT_BUFFER_SIZE = 256;

std::mutex& makerMutex()
{
    static std::mutex mutex;
    return mutex;
}

ADBindingMaker& installedMaker()
{
    static ADBindingMaker maker;
    return maker;
}

}  // namespace

ADBindingMaker setADBindingMaker(ADBindingMaker maker)
{
    std::lock_guard<std::mutex> guard(makerMutex());
    std::swap(installedMaker(), maker);
    return maker;
}

namespace cliutils {

const char FALLBACK_USER[] = "Administrator";

LoggerPtr credentialsLogger()
{
    return getLogger("cli.credentials");
}

LoggerPtr credentialsDiagLogger()
{
    return getDiagLogger(credentialsLogger());
}

void wipeText(std::string& text) noexcept
{
    volatile char* bytes = text.data();
    for (size_t i = 0; i < text.size(); ++i)
        bytes[i] = '\0';
    text.clear();
}

void promptForPassword(const std::string& name, std::string& password)
{
    const std::string prompt = name + "'s password: ";
    char* answer = PromptPassword(prompt.c_str());
    wipeText(password);
    password.assign(answer);
    explicit_bzero(answer, PROMPT_BUFFER_SIZE);
}

std::shared_ptr<ADBinding> makeBinding(const std::string& domain, const std::string& cacheName, bool gc,
                                       const std::string& server)
{
    ADBindingMaker maker;
    {
        std::lock_guard<std::mutex> guard(makerMutex());
        maker = installedMaker();
    }
    if (maker)
        return maker(domain, cacheName, gc, server);
    return std::make_shared<ADBinding>(domain.c_str(), cacheName.c_str(), gc, server.c_str(), nullptr,
                                       krb5_dc_locator_callback);
}

}  // namespace cliutils

}  // namespace vexo
