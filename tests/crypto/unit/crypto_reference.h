// Shared by the crypto tests: hex texts, the OpenSSL command line as an
// independent reference, MIT's krb5_c_* called directly, and the
// unit's log records.
#pragma once

#include <gtest/gtest.h>

#include <krb5.h>

#include <cstring>
#include <string>
#include <vector>

#include "runtime/log.h"
#include "runtime/log_destination.h"
#include "tests/support/netenv.h"

namespace cryptotest {

inline std::string hex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (const unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

inline std::string hex(const unsigned char* bytes, size_t length)
{
    return hex(std::string(reinterpret_cast<const char*>(bytes), length));
}

inline std::string unhex(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i + 1 < text.size(); i += 2) {
        out.push_back(static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16)));
    }
    return out;
}

inline const unsigned char* bytes(const std::string& text)
{
    return reinterpret_cast<const unsigned char*>(text.data());
}

// The openssl command's standard output for the input bytes (its errors
// fail the test); the legacy provider is loaded for RC4 and DES.
inline std::string openssl(std::vector<std::string> arguments, const std::string& input, bool legacy = true)
{
    std::vector<std::string> argv{"openssl"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    if (legacy) {
        for (const char* word : {"-provider", "legacy", "-provider", "default"}) {
            argv.emplace_back(word);
        }
    }
    const vexo::test::ToolResult result = vexo::test::runTool(argv, input, false);
    EXPECT_EQ(result.exitCode, 0) << "openssl " << arguments.front();
    return result.output;
}

// A cipher's output on the bytes: openssl enc -CIPHER -K key, no padding.
inline std::string opensslEnc(const std::string& cipher, const std::string& key, const std::string& input,
                              bool decrypt = false)
{
    std::vector<std::string> arguments{"enc", "-" + cipher, "-K", hex(key), "-nopad", "-nosalt"};
    if (decrypt) {
        arguments.emplace_back("-d");
    }
    if (cipher.find("cbc") != std::string::npos) {
        arguments.emplace_back("-iv");
        arguments.emplace_back("0000000000000000");
    }
    return openssl(arguments, input);
}

// A MIT krb5 context for direct library calls, released with the test.
class MitContext {
public:
    MitContext() { EXPECT_EQ(krb5_init_context(&m_context), 0); }
    ~MitContext() { krb5_free_context(m_context); }
    MitContext(const MitContext&) = delete;
    MitContext& operator=(const MitContext&) = delete;
    krb5_context get() const { return m_context; }

private:
    krb5_context m_context = nullptr;
};

inline krb5_keyblock keyOf(const std::string& key, krb5_enctype type)
{
    krb5_keyblock k{};
    k.magic = KV5M_KEYBLOCK;
    k.enctype = type;
    k.length = static_cast<unsigned int>(key.size());
    k.contents = reinterpret_cast<krb5_octet*>(const_cast<char*>(key.data()));
    return k;
}

inline krb5_data dataOf(const std::string& bytes)
{
    krb5_data d{};
    d.magic = KV5M_DATA;
    d.length = static_cast<unsigned int>(bytes.size());
    d.data = const_cast<char*>(bytes.data());
    return d;
}

// Records of channel "lindra.util.kcrypt" at DEBUG while alive.
class KcryptRecords {
public:
    KcryptRecords() : m_previous(vexo::setMessageWriter(&KcryptRecords::write))
    {
        all().clear();
        vexo::getLogger("lindra.util.kcrypt")->setOutputLevel(vexo::Logger::DEBUG);
    }
    ~KcryptRecords()
    {
        vexo::getLogger("lindra.util.kcrypt")->setOutputLevel(vexo::Logger::INHERIT);
        vexo::setMessageWriter(m_previous);
    }
    KcryptRecords(const KcryptRecords&) = delete;
    KcryptRecords& operator=(const KcryptRecords&) = delete;

    static bool has(const std::string& text)
    {
        for (const std::string& r : all()) {
            if (r.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

private:
    static std::vector<std::string>& all()
    {
        static std::vector<std::string> records;
        return records;
    }
    static void write(int, const char* text) { all().emplace_back(text); }

    vexo::MessageWriter m_previous;
};

// Runs the call and returns the exception it raised, expecting type E.
template <typename E, typename F>
E raised(F&& call)
{
    try {
        call();
    } catch (const E& e) {
        return e;
    }
    ADD_FAILURE() << "no exception of the expected type";
    throw std::logic_error("no exception");
}

}  // namespace cryptotest
