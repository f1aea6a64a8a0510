// The sealed credential: the secret encrypted with a machine keytab key and
// its DER file.
#include "credapi/protectedcred.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include <lber.h>

#include "credapi/cred_logger.h"
#include "credapi/protectedcred_io.h"
#include "crypto/kcrypt.h"
#include "krb5/kerb_wrap.h"
#include "krb5/krb5keytab.h"
#include "runtime/error_util.h"
#include "runtime/file_util.h"
#include "runtime/log.h"
#include "runtime/names_keys.h"
#include "runtime/properties.h"
#include "runtime/secure_open.h"

namespace vexo {

namespace {

using credapi_detail::credLogger;

constexpr int SEAL_KEY_USAGE = 16;
constexpr int AES256_CTS_HMAC_SHA1_96 = 18;
constexpr ber_len_t MAX_CRED_FILE = 64 * 1024;
constexpr const char* PERMITTED_DEFAULT = "aes256-cts aes128-cts arcfour-hmac-md5 des-cbc-md5 des-cbc-crc";

std::string keytabPath() { return Props().get(PN::AGENTRIX_KRB5_KEYTAB, "/etc/krb5.keytab"); }

[[noreturn]] void raise(int line, const std::string& text, int rc)
{
    throw CredApiException(__FILE__, line, text, rc);
}

std::string formatted(const char* format, unsigned int number, const std::string& text)
{
    char buffer[1024];
    std::snprintf(buffer, sizeof buffer, format, number, text.c_str());
    return buffer;
}

// Keys wiped when the map goes.
struct WipedKeys {
    KeytabKeys keys;
    ~WipedKeys()
    {
        for (auto& entry : keys)
            explicit_bzero(entry.second.data(), entry.second.size());
    }
};

// A buffer of the crypto unit, wiped and released on every path.
struct CryptoBuffer {
    unsigned char* data = nullptr;
    size_t length = 0;
    ~CryptoBuffer()
    {
        if (data != nullptr) {
            explicit_bzero(data, length);
            memFree(data);
        }
    }
};

// The Sockbuf with the descriptor layer, and the element; the Sockbuf's
// close slot closes the descriptor once.
class BerFile {
public:
    explicit BerFile(int fd)
    {
        m_sockbuf = ber_sockbuf_alloc();
        if (m_sockbuf == nullptr) {
            ::close(fd);
            raise(__LINE__, "Failed to call ber_sockbuf_alloc", 1);
        }
        if (ber_sockbuf_add_io(m_sockbuf, &credSockbufIO, LBER_SBIOD_LEVEL_APPLICATION, &fd) != 0) {
            ::close(fd);
            ber_sockbuf_free(m_sockbuf);
            m_sockbuf = nullptr;
            raise(__LINE__, "Failed to call ber_sockbuf_alloc", 1);
        }
        m_element = ber_alloc_t(LBER_USE_DER);
        if (m_element == nullptr) {
            ber_sockbuf_free(m_sockbuf);
            m_sockbuf = nullptr;
            raise(__LINE__, "Failed to call ber_alloc_t", 1);
        }
    }
    ~BerFile()
    {
        if (m_element != nullptr)
            ber_free(m_element, 1);
        if (m_sockbuf != nullptr)
            ber_sockbuf_free(m_sockbuf);
    }
    BerFile(const BerFile&) = delete;
    BerFile& operator=(const BerFile&) = delete;

    Sockbuf* sockbuf() const { return m_sockbuf; }
    BerElement* element() const { return m_element; }
    // ber_flush2 with LBER_FLUSH_FREE_ALWAYS releases the element.
    BerElement* giveElement()
    {
        BerElement* element = m_element;
        m_element = nullptr;
        return element;
    }

private:
    Sockbuf* m_sockbuf = nullptr;
    BerElement* m_element = nullptr;
};

struct BervalHolder {
    berval value{0, nullptr};
    ~BervalHolder()
    {
        if (value.bv_val != nullptr) {
            explicit_bzero(value.bv_val, value.bv_len);
            ber_memfree(value.bv_val);
        }
    }
};

}  // namespace

ProtectedCredential::ProtectedCredential(const std::string& nameIn)
    : name(nameIn), path("/var/tolvenor/" + nameIn + ".cred")
{
}

ProtectedCredential::~ProtectedCredential() { replaceSealed(nullptr, 0); }

void ProtectedCredential::replaceSealed(const unsigned char* bytes, std::size_t length)
{
    if (!sealed.empty())
        explicit_bzero(sealed.data(), sealed.size());
    sealed.clear();
    sealed.shrink_to_fit();
    if (length > 0)
        sealed.assign(bytes, bytes + length);
}

void ProtectedCredential::load(bool force)
{
    if (!force && loaded)
        throw AlreadyException(__FILE__, __LINE__, "The credential data is already loaded", 0);
    int reason = 0;
    const int fd = secureOpenStrict(path, reason);
    if (fd < 0)
        throw FileSecurityException(secureFileProblem(path, reason), path, reason);
    BerFile file(fd);
    ber_len_t limit = MAX_CRED_FILE;
    ber_sockbuf_ctrl(file.sockbuf(), LBER_SB_OPT_SET_MAX_INCOMING, &limit);
    ber_len_t length = 0;
    if (ber_get_next(file.sockbuf(), &length, file.element()) == LBER_DEFAULT)
        raise(__LINE__, "Failed to call ber_get_next", 2);
    BervalHolder user;
    BervalHolder cipher;
    ber_int_t version = 0;
    ber_int_t type = 0;
    if (ber_scanf(file.element(), "oiio", &user.value, &version, &type, &cipher.value) == LBER_ERROR)
        raise(__LINE__, "Failed to call ber_scanf", 2);
    username.assign(user.value.bv_val != nullptr ? user.value.bv_val : "",
                    user.value.bv_val != nullptr ? strnlen(user.value.bv_val, user.value.bv_len) : 0);
    kvno = static_cast<std::uint32_t>(version);
    enctype = type;
    replaceSealed(reinterpret_cast<const unsigned char*>(cipher.value.bv_val), cipher.value.bv_len);
    loaded = true;
}

void ProtectedCredential::save()
{
    std::string temp = path + ".XXXXXX";
    const std::string templ = temp;
    const int fd = makeSecureTempFile(temp, 0600, 0, 0);
    if (fd < 0)
        throw IOException(__FILE__, __LINE__, "Failed to create temp credential file " + templ, -1);
    try {
        BerFile file(fd);
        if (ber_printf(file.element(), "{sii", username.c_str(), static_cast<ber_int_t>(kvno),
                       static_cast<ber_int_t>(enctype)) == -1) {
            char text[1024];
            std::snprintf(text, sizeof text, "Failed to call ber_printf for username(%s), kvno(%u) and etype(%d)",
                          username.c_str(), kvno, enctype);
            raise(__LINE__, text, 3);
        }
        if (!sealed.empty() &&
            ber_printf(file.element(), "o", reinterpret_cast<const char*>(sealed.data()),
                       static_cast<ber_len_t>(sealed.size())) == -1) {
            raise(__LINE__, "Failed to call ber_printf for cipher", 3);
        }
        if (ber_printf(file.element(), "}") == -1)
            raise(__LINE__, "Failed to call ber_printf for end sequence", 3);
        if (ber_flush2(file.sockbuf(), file.giveElement(), LBER_FLUSH_FREE_ALWAYS) != 0)
            raise(__LINE__, "Failed to call ber_flush2", 6);
    } catch (...) {
        unlink(temp.c_str());
        throw;
    }
    const int renamed = renameFileDurably(temp, path);
    if (renamed != 0) {
        unlink(temp.c_str());
        throw IOException(__FILE__, __LINE__, "Cannot rename file to " + path, renamed);
    }
}

bool ProtectedCredential::getSecret(SecretString& secret)
{
    if (!loaded) {
        VEXO_LOG(credLogger(), Logger::DEBUG, "in-memory credential does not exist.");
        return false;
    }
    const std::string keytab = keytabPath();
    WipedKeys found;
    {
        KerberosContext context;
        GetKeytabKeysForKvno(context.get(), keytab, kvno, found.keys);
    }
    if (found.keys.empty())
        raise(__LINE__, formatted("No any key found for current kvno(%u) in %s", kvno, keytab), 7);
    const auto key = found.keys.find(enctype);
    if (key == found.keys.end()) {
        char text[128];
        std::snprintf(text, sizeof text, "No key found for current enctype(%d)", enctype);
        raise(__LINE__, text, 7);
    }
    KCrypt crypt(enctype, key->second, SEAL_KEY_USAGE);
    CryptoBuffer plain;
    crypt.decrypt(sealed.data(), sealed.size(), &plain.data, &plain.length, true, true);
    wipeSecret(secret);
    secret.assign(reinterpret_cast<const char*>(plain.data), plain.length);
    return true;
}

void ProtectedCredential::setCred(const std::string& user, const SecretString& secret)
{
    loaded = false;
    std::string keytab = keytabPath();
    WipedKeys latest;
    unsigned int version = 0;
    {
        KerberosContext context;
        version = lastKvnoKrb5Keytab(context.get(), keytab, "");
        GetKeytabKeysForKvno(context.get(), keytab, version, latest.keys);
    }
    if (latest.keys.empty())
        raise(__LINE__, formatted("No any key found for latest kvno(%u) in %s", version, keytab), 7);
    int chosen = AES256_CTS_HMAC_SHA1_96;
    if (latest.keys.count(chosen) == 0) {
        VEXO_LOG(credLogger(), Logger::DEBUG, "No AES256_CTS_HMAC_SHA1_96 encryption");
        chosen = 0;
        const auto permitted = Props().getValueList(PN::AGENTRIX_KRB5_PERMITTED_ENCRYPTION_TYPES, PERMITTED_DEFAULT);
        for (const std::string& typeName : *permitted) {
            int type = 0;
            if (EncStrToEncType(typeName, type) && latest.keys.count(type) != 0) {
                chosen = type;
                break;
            }
            VEXO_LOG(credLogger(), Logger::DEBUG, "No key found for encType %s", typeName.c_str());
        }
        if (chosen == 0)
            raise(__LINE__, "No key found for any krb5 permitted encType", 7);
    }
    KCrypt crypt(chosen, latest.keys[chosen], SEAL_KEY_USAGE);
    CryptoBuffer cipher;
    crypt.encrypt(secret.data(), secret.size(), &cipher.data, &cipher.length, true);
    replaceSealed(cipher.data, cipher.length);
    username = user;
    kvno = version;
    enctype = chosen;
    loaded = true;
    VEXO_LOG(credLogger(), Logger::TRACE, "The username: %s, kvno: %u, etype: %d", username.c_str(), kvno, enctype);
}

void ProtectedCredential::reseal()
{
    SecretString secret;
    try {
        if (!getSecret(secret)) {
            VEXO_LOG(credLogger(), Logger::DEBUG, "Credential data is not available");
            return;
        }
        setCred(username, secret);
    } catch (...) {
        wipeSecret(secret);
        throw;
    }
    wipeSecret(secret);
}

void ProtectedCredential::cleanup()
{
    if (access(path.c_str(), F_OK) != 0) {
        VEXO_LOG(credLogger(), Logger::DEBUG, "Failed to access the credential file %s", path.c_str());
    } else if (unlink(path.c_str()) != 0) {
        const int err = errno;
        throw IOException(__FILE__, __LINE__, "Cannot remove file " + path + ": " + std::strerror(err), err);
    }
    clear();
}

void ProtectedCredential::clear()
{
    if (!loaded)
        return;
    replaceSealed(nullptr, 0);
    loaded = false;
}

}  // namespace vexo
