// What the credential helpers' files share: their two channels, the wiping
// of password copies, the prompt, and the binding maker.
#pragma once

#include <memory>
#include <string>

#include "binding/adbinding.h"
#include "runtime/log.h"

namespace vexo::cliutils {

// Ticket and renewable lifetime asked for: 365 days (the KDC bounds it).
constexpr int CREDENTIALS_LIFETIME = 31536000;
extern const char FALLBACK_USER[];

LoggerPtr credentialsLogger();
LoggerPtr credentialsDiagLogger();

// Zero-fills every character, then empties the text.
void wipeText(std::string& text) noexcept;

// Wipes its string when the scope ends, however it ends.
class WipeOnExit {
public:
    explicit WipeOnExit(std::string& text) : m_text(text) {}
    ~WipeOnExit() { wipeText(m_text); }
    WipeOnExit(const WipeOnExit&) = delete;
    WipeOnExit& operator=(const WipeOnExit&) = delete;

private:
    std::string& m_text;
};

// Prompts for "<name>'s password: " and puts the answer into password
// (wiped first); the prompt's own buffer is wiped before this returns.
void promptForPassword(const std::string& name, std::string& password);

// A binding made by the installed maker (or a plain ADBinding).
std::shared_ptr<ADBinding> makeBinding(const std::string& domain, const std::string& cacheName, bool gc,
                                       const std::string& server);

}  // namespace vexo::cliutils
