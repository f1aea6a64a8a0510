// Random bytes from the installed source (the Kerberos library's generator),
// and what is drawn from them.
#include "runtime/random_util.h"

#include <atomic>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "runtime/ulkexcept.h"
#include "runtime/log.h"
#include "runtime/names_keys.h"
#include "runtime/properties.h"
#include "runtime/shredder.h"

namespace vexo {

namespace {

const LoggerPtr& randomLogger()
{
    static thread_local LoggerPtr logger = getLogger("util.random");
    return logger;
}

const std::string SALT_ALPHABET = "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

struct SaltScheme {
    int type;
    const char* prefix;
    const char* suffix;
    size_t length;
};
const SaltScheme SALT_SCHEMES[] = {
    {CRYPT_MD5, "$1$", "$", 8},
    {CRYPT_SHA256, "$5$", "$", 16},
};

enum ClassBit { UPPER = 1, LOWER = 2, DIGIT = 4, PUNCT = 8 };

// Classes by the POSIX locale, which the processes never change.
bool inClass(char c, ClassBit bit)
{
    switch (bit) {
    case UPPER:
        return c >= 'A' && c <= 'Z';
    case LOWER:
        return c >= 'a' && c <= 'z';
    case DIGIT:
        return c >= '0' && c <= '9';
    case PUNCT:
        return c > ' ' && c < 0x7f && !(inClass(c, UPPER) || inClass(c, LOWER) || inClass(c, DIGIT));
    }
    return false;
}

// |b| for the byte read as a signed 8-bit value.
unsigned magnitude(char byte)
{
    const int value = static_cast<signed char>(byte);
    return static_cast<unsigned>(value < 0 ? -value : value);
}

long configured(const std::string& key, long def) { return Props().getInt(key, def); }

}  // namespace

namespace {

std::atomic<RandomSource> installedSource{nullptr};

}  // namespace

void setRandomSource(RandomSource source) { installedSource.store(source, std::memory_order_release); }

std::string Generate(size_t length)
{
    const RandomSource source = installedSource.load(std::memory_order_acquire);
    if (source == nullptr)
        throw KerberosException(-1, "no random source is installed: the Kerberos layer is not linked", __FILE__,
                                __LINE__);
    return source(length);
}

void Generate(unsigned char* buffer, size_t count)
{
    if (count == 0) {
        return;
    }
    Shredder bytes(Generate(count));
    std::memcpy(buffer, bytes.data(), count);
}

std::string Printable(size_t length)
{
    const long attempts = configured(PN::AGENTRIX_RANDOM_PASSWORD_GENERATE_TRY, 10);
    const long pattern = configured(PN::AGENTRIX_RANDOM_PASSWORD_COMPLEXITY_PATTERN, 7);
    if (pattern == 0 && attempts < 1) {
        return std::string();
    }
    const int required = std::popcount(static_cast<uint32_t>(pattern));
    const ClassBit order[] = {UPPER, LOWER, DIGIT, PUNCT};
    std::string password;
    int found = 0;
    for (long attempt = 1; attempt <= attempts; ++attempt) {
        Shredder raw(Generate(length));
        explicit_bzero(password.data(), password.size());
        password.assign(length, '\0');
        found = 0;
        for (size_t i = 0; i < length; ++i) {
            const char c = static_cast<char>(33 + magnitude(raw.data()[i]) % 92);
            password[i] = c;
            for (ClassBit bit : order) {
                if ((pattern & bit) != 0 && (found & bit) == 0 && inClass(c, bit)) {
                    found |= bit;
                }
            }
        }
        if (std::popcount(static_cast<unsigned>(found)) >= required) {
            return password;
        }
    }
    VEXO_LOG(randomLogger(), Logger::INFO,
             "Couldn't meet password requirements after %d random attempts. Return the password which meet the "
             "following complexity: %s%s%s%s",
             static_cast<int>(attempts), (found & LOWER) ? "Lower Case, " : "", (found & UPPER) ? "Upper Case, " : "",
             (found & DIGIT) ? "Numeric, " : "", (found & PUNCT) ? "Non-Alpha " : "");
    return password;
}

std::string newPasswordSize(size_t length)
{
    long minimum = configured(PN::AGENTRIX_RANDOM_PASSWORD_LENGTH_MIN, 15);
    long maximum = configured(PN::AGENTRIX_RANDOM_PASSWORD_LENGTH_MAX, 21);
    if (minimum <= 0 || maximum < minimum) {
        VEXO_LOG(randomLogger(), Logger::INFO, "The setting of %s or %s is incorrect and fall back to default.",
                 PN::AGENTRIX_RANDOM_PASSWORD_LENGTH_MIN.c_str(), PN::AGENTRIX_RANDOM_PASSWORD_LENGTH_MAX.c_str());
        minimum = 15;
        maximum = 21;
    }
    if (length == 0) {
        length = static_cast<size_t>(minimum + ::time(nullptr) % (maximum - minimum + 1));
    }
    return Printable(length);
}

std::string newPasswordSize() { return newPasswordSize(0); }

std::string generateCryptSalt(int type)
{
    for (const SaltScheme& scheme : SALT_SCHEMES) {
        if (scheme.type != type) {
            continue;
        }
        std::string salt = scheme.prefix;
        Shredder raw(Generate(scheme.length));
        for (size_t i = 0; i < scheme.length; ++i) {
            salt += SALT_ALPHABET[magnitude(raw.data()[i]) % 64];
        }
        return salt + scheme.suffix;
    }
    return std::string();
}

std::string md5CryptSalt() { return generateCryptSalt(CRYPT_MD5); }
std::string sha256CryptSalt() { return generateCryptSalt(CRYPT_SHA256); }

int cryptHashType(const std::string& salt)
{
    for (const SaltScheme& scheme : SALT_SCHEMES) {
        const size_t prefix = std::strlen(scheme.prefix);
        const size_t suffix = std::strlen(scheme.suffix);
        if (salt.size() <= prefix + suffix || salt.compare(0, prefix, scheme.prefix) != 0 ||
            salt.compare(salt.size() - suffix, suffix, scheme.suffix) != 0) {
            continue;
        }
        if (salt.size() - prefix - suffix <= scheme.length) {
            return scheme.type;
        }
    }
    return CRYPT_UNKNOWN;
}

}  // namespace vexo
