// The e-data reader over outside bytes: the structures a KDC sends, and
// lengths, tags and integers that do not fit refused without reading past
// the input.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "krb5/krb5ext/der_reader.h"

namespace {

using vexo::krb5ext::EtypeInfoEntry;
using vexo::krb5ext::PaData;

std::string bytes(const char* hex)
{
    std::string out;
    for (size_t i = 0; hex[i] != '\0' && hex[i + 1] != '\0'; i += 2) {
        if (hex[i] == ' ') {
            --i;
            continue;
        }
        out.push_back(static_cast<char>(std::stoi(std::string(hex + i, 2), nullptr, 16)));
    }
    return out;
}

// The bytes alone on the heap, so that a read past them shows under ASan.
bool methodData(const std::string& in, std::vector<PaData>& out)
{
    std::unique_ptr<uint8_t[]> copy(new uint8_t[in.size() + 1]);
    std::memcpy(copy.get(), in.data(), in.size());
    return vexo::krb5ext::decodeMethodData(copy.get(), in.size(), out);
}

TEST(DerReader, MethodDataOfAPolicyRefusal)
{
    std::vector<PaData> padata;
    ASSERT_TRUE(methodData(bytes("300f300da103020103a2060404 6f0000c0"), padata));
    ASSERT_EQ(padata.size(), 1u);
    EXPECT_EQ(padata[0].type, 3);
    EXPECT_EQ(padata[0].value, bytes("6f0000c0"));

    ASSERT_TRUE(methodData(bytes("3000"), padata));
    EXPECT_TRUE(padata.empty());
}

TEST(DerReader, EtypeInfo2WithAndWithoutSalt)
{
    // {23 without salt, 18 "SALTX"}
    const std::string in = bytes("30173005a003020117300ea003020112a1071b0553414c5458");
    std::vector<EtypeInfoEntry> entries;
    ASSERT_TRUE(vexo::krb5ext::decodeEtypeInfo2(reinterpret_cast<const uint8_t*>(in.data()), in.size(), entries));
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].etype, 23);
    EXPECT_FALSE(entries[0].hasSalt);
    EXPECT_EQ(entries[1].etype, 18);
    EXPECT_TRUE(entries[1].hasSalt);
    EXPECT_EQ(entries[1].salt, "SALTX");
    // ETYPE-INFO carries its salt as an OCTET STRING, not a GeneralString.
    EXPECT_FALSE(vexo::krb5ext::decodeEtypeInfo(reinterpret_cast<const uint8_t*>(in.data()), in.size(), entries));
    EXPECT_TRUE(entries.empty());
    const std::string info = bytes("300f300da003020111a1060404 53414c54");
    ASSERT_TRUE(vexo::krb5ext::decodeEtypeInfo(reinterpret_cast<const uint8_t*>(info.data()), info.size(), entries));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].etype, 17);
    EXPECT_EQ(entries[0].salt, "SALT");
}

TEST(DerReader, MalformedInputIsRefused)
{
    struct Case {
        const char* what;
        const char* hex;
    } cases[] = {
        {"empty", ""},
        {"header only", "30"},
        {"length beyond the input", "3010300da103020103a2060404"},
        {"inner length beyond its element", "300f300ea103020103a2060404 6f0000c0"},
        {"indefinite length", "3080300da103020103a20604046f0000c00000"},
        {"five length bytes", "3085000000000f"},
        {"multi-byte tag", "3f8101 00"},
        {"integer of five bytes", "3010300ea1040500000003a20604046f0000c0"},
        {"empty integer", "300d300ba100a2060404 6f0000c0"},
        {"value missing", "30073005a103020103"},
        {"bytes after the list", "300f300da103020103a20604046f0000c0 00"},
        {"not a sequence", "040103"},
        {"extra field in an element", "3013 3011a103020103a20604046f0000c0a3020500"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<PaData> padata{{1, "x"}};
        EXPECT_FALSE(methodData(bytes(c.hex), padata));
        EXPECT_TRUE(padata.empty());
    }
}

TEST(DerReader, NegativeAndLongFormValues)
{
    // etype 255 (a leading zero byte) and 200 salt bytes: long-form lengths
    const std::string salt(200, 's');
    const std::string seq = bytes("3081d73081d4a004020200ffa181cb0481c8") + salt;
    std::vector<EtypeInfoEntry> entries;
    ASSERT_TRUE(vexo::krb5ext::decodeEtypeInfo(reinterpret_cast<const uint8_t*>(seq.data()), seq.size(), entries));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].etype, 255);
    EXPECT_EQ(entries[0].salt, salt);

    const std::string negative = bytes("30093007a0050203ff7f79");
    ASSERT_TRUE(
        vexo::krb5ext::decodeEtypeInfo2(reinterpret_cast<const uint8_t*>(negative.data()), negative.size(), entries));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].etype, -32903);
}

}  // namespace
