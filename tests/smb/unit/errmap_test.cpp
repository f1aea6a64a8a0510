// The error mappers: every row of the four tables as the product states
// them, the C library and Kerberos library fall-backs, and the registry.
#include <gtest/gtest.h>

#include <krb5/krb5.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "smb/client/errmap.h"

namespace {

using vexo::ErrMaps;

struct MapRow {
    uint32_t code;
    int mapped;
    const char* text;
};

const std::vector<MapRow> kServerRows = {
    {0x00000102, 110, "The CIFS server timed out processing our request."},
    {0x000008CA, 104, "The CIFS server has an internal broken connection"},
    {0x000006A4, 92, "The CIFS server does not support the remote communcations service."},
    {0x000006A8, 121, "We are out of sync with the CIFS remote procedure service."},
    {0x000006B6, 113, "Cannot connect to CIFS remote procedure service."},
    {0x000006C2, 95, "The CIFS remote proecdure service does not support our data transfer method."},
    {0x000006C4, 95, "The CIFS remote procedure service does not support our implementation."},
    {0x000006DC, 95, "The CIFS remote procedure service does not support our version."},
    {0x000006F7, 22, "The CIFS remote procedure service is incompatible with our client."},
    {0x8001FFFF, 22, "We received an out-of-order packet from the CIFS remote procedure service."},
    {0x80010111, 22, "We do not support the remote server's authentication methods."},
    {0xC0000002, 95, "The CIFS server does not support your request."},
    {0xC0000022, 13, "Access to CIFS server object has been denied."},
    {0xC0000023, 105, "The supplied response buffer is too small."},
    {0xC0000034, 2, "Cannot find the specified file."},
    {0xC000003A, 2, "Cannot find the specified directory."},
    {0xC0000044, 13, "You exceeded your join quota. Contact your administrator."},
    {0xC0000063, 76, "The computer object name is already in use."},
    {0xC00000CC, 2, "The share name cannot be found. Check spelling and access rights."},
};

const std::vector<MapRow> kClientRows = {
    {1, 5, "Packet received for a process we cannot find."},
    {2, 5, "SMB Signature is missing."},
    {3, 5, "Network packet length field does not match actual received length."},
    {4, 5, "Server did not supply the necessary security information."},
    {5, 5, "Received packet is malformed."},
    {6, 5, "Did not receive information int the form we were expecting."},
    {7, 110, "Timed out waiting for a response from CIFS server."},
    {8, 101, "Could not obtain a local network communcation structure."},
    {9, 103, "We lost our connection to the server"},
    {10, 22, "A required paraemter is missing"},
};

const std::vector<MapRow> kNetifRows = {
    {1000, 106, "The network connection is already opened."},
    {1001, 107, "The network connection is closed."},
    {1002, 96, "This product only supports Internet Protocol version 4."},
    {1004, 101, "The network is not working. Try stopping and restarting this product."},
    {1005, 107, "The network connection is closed and is waiting before retrying to connect."},
    {1006, 113, "Cannot find the host's address. Recheck spelling and try pinging it."},
};

// Named by the Kerberos library's own constants.
const std::vector<MapRow> kKerbRows = {
    {static_cast<uint32_t>(KRB5KDC_ERR_CLIENT_REVOKED), 13, "User account has been disabled"},
    {static_cast<uint32_t>(KRB5_REALM_UNKNOWN), 13,
     "Cannot find the server's Kerberos realm. Check spelling and your DNS configuration."},
    {static_cast<uint32_t>(KRB5KDC_ERR_ETYPE_NOSUPP), 13, "Invalid user or password."},
    {static_cast<uint32_t>(KRB5KRB_AP_ERR_SKEW), 13,
     "Kerberos clock skew is too great. Check your computers' time settings."},
    {static_cast<uint32_t>(KRB5KRB_AP_ERR_TKT_NYV), 13,
     "Kerberos time is unsychronized. Check your computers' time settings."},
    {static_cast<uint32_t>(KRB5KDC_ERR_KEY_EXP), 13, "Kerberos: Your password has expired. Change your password now."},
};

void expectEveryRow(const vexo::ErrMapper& mapper, const std::vector<MapRow>& rows)
{
    for (const MapRow& row : rows) {
        SCOPED_TRACE(row.code);
        int mapped = -1;
        std::string text;
        EXPECT_TRUE(mapper.mapCode(static_cast<int32_t>(row.code), mapped));
        EXPECT_EQ(mapped, row.mapped);
        EXPECT_TRUE(mapper.mapText(static_cast<int32_t>(row.code), text));
        EXPECT_EQ(text, row.text);
    }
}

TEST(ErrMapTables, ServerRows)
{
    expectEveryRow(vexo::smbServerErrMapper, kServerRows);
}

TEST(ErrMapTables, ClientRows)
{
    expectEveryRow(vexo::smbClientErrMapper, kClientRows);
}

TEST(ErrMapTables, NetworkRows)
{
    expectEveryRow(vexo::netifErrMapper, kNetifRows);
}

TEST(ErrMapTables, KerberosRows)
{
    ASSERT_EQ(static_cast<uint32_t>(KRB5KDC_ERR_CLIENT_REVOKED), 0x96C73A12u);
    ASSERT_EQ(static_cast<uint32_t>(KRB5_REALM_UNKNOWN), 0x96C73A9Au);
    expectEveryRow(vexo::kerbErrMapper, kKerbRows);
}

TEST(ErrMapMisses, TableMappersAnswerFalseAndLeaveTheirOutputs)
{
    int mapped = 77;
    std::string text = "unchanged";
    EXPECT_FALSE(vexo::smbServerErrMapper.mapText(static_cast<int32_t>(0xC000000D), text));
    EXPECT_FALSE(vexo::smbServerErrMapper.mapCode(static_cast<int32_t>(0xC000000D), mapped));
    EXPECT_FALSE(vexo::smbClientErrMapper.mapText(11, text));
    EXPECT_FALSE(vexo::smbClientErrMapper.mapCode(0, mapped));
    EXPECT_FALSE(vexo::netifErrMapper.mapText(1003, text));
    EXPECT_FALSE(vexo::netifErrMapper.mapCode(1003, mapped));
    EXPECT_EQ(text, "unchanged");
    EXPECT_EQ(mapped, 77);
}

TEST(ErrMapFallbacks, CLibraryCodes)
{
    int mapped = 0;
    std::string text;
    EXPECT_TRUE(vexo::netifErrMapper.mapText(104, text));
    EXPECT_EQ(text, std::strerror(ECONNRESET));
    EXPECT_TRUE(vexo::netifErrMapper.mapCode(104, mapped));
    EXPECT_EQ(mapped, 104);
    EXPECT_TRUE(vexo::clibErrMapper.mapText(ENOENT, text));
    EXPECT_EQ(text, std::strerror(ENOENT));
    EXPECT_TRUE(vexo::clibErrMapper.mapCode(12345, mapped));
    EXPECT_EQ(mapped, 12345);
}

TEST(ErrMapFallbacks, KerberosCodesOutsideTheTable)
{
    // A Kerberos code comes out of a Kerberos call: the library is in use.
    krb5_context context = nullptr;
    ASSERT_EQ(krb5_init_context(&context), 0);
    const auto code = static_cast<int32_t>(KRB5_CC_NOTFOUND);
    int mapped = 0;
    std::string text;
    EXPECT_TRUE(vexo::kerbErrMapper.mapCode(code, mapped));
    EXPECT_EQ(mapped, code);
    EXPECT_TRUE(vexo::kerbErrMapper.mapText(code, text));
    const char* message = krb5_get_error_message(context, code);
    EXPECT_EQ(text, std::string("Kerberos: ") + message);
    krb5_free_error_message(context, message);
    krb5_free_context(context);
}

// Counts its releases.
class CountingMapper : public vexo::ErrMapper {
public:
    bool mapCode(int32_t code, int& mapped) const override
    {
        mapped = code + 1;
        return code != 0;
    }
    bool mapText(int32_t code, std::string& text) const override
    {
        text = "counted";
        return code != 0;
    }
    void release() const override { ++releases; }
    mutable int releases = 0;
};

TEST(ErrMapsRegistry, DefaultFamilies)
{
    ErrMaps maps(true);
    std::string text;
    int mapped = 0;
    EXPECT_TRUE(maps.mapText("SmbServerException", static_cast<int32_t>(0xC0000022), text, nullptr));
    EXPECT_EQ(text, "Access to CIFS server object has been denied.");
    EXPECT_TRUE(maps.mapText("SmbClientException", 9, text, nullptr));
    EXPECT_EQ(text, "We lost our connection to the server");
    EXPECT_TRUE(maps.mapText("NetifException", 1005, text, nullptr));
    EXPECT_EQ(text, "The network connection is closed and is waiting before retrying to connect.");
    EXPECT_TRUE(maps.mapText("IOException", EPIPE, text, nullptr));
    EXPECT_EQ(text, std::strerror(EPIPE));
    EXPECT_TRUE(maps.mapText("ClibException", EPIPE, text, nullptr));
    EXPECT_TRUE(maps.mapCode("KerberosException", static_cast<int32_t>(KRB5KDC_ERR_KEY_EXP), mapped, -1));
    EXPECT_EQ(mapped, 13);
    ErrMaps empty(false);
    EXPECT_FALSE(empty.mapText("SmbServerException", static_cast<int32_t>(0xC0000022), text, nullptr));
}

TEST(ErrMapsRegistry, UnknownFamiliesAndMissesTakeTheDefaults)
{
    ErrMaps maps(true);
    int mapped = 0;
    std::string text = "unchanged";
    EXPECT_FALSE(maps.mapCode("NoSuchException", 3, mapped, 42));
    EXPECT_EQ(mapped, 42);
    EXPECT_FALSE(maps.mapText("NoSuchException", 3, text, nullptr));
    EXPECT_EQ(text, "unchanged");
    EXPECT_FALSE(maps.mapText("NoSuchException", 3, text, "default text"));
    EXPECT_EQ(text, "default text");
    // A mapper that answers false: the same defaults.
    EXPECT_FALSE(maps.mapCode("SmbClientException", 99, mapped, 7));
    EXPECT_EQ(mapped, 7);
    EXPECT_FALSE(maps.mapText("SmbClientException", 99, text, "fallback"));
    EXPECT_EQ(text, "fallback");
}

TEST(ErrMapsRegistry, SetReplacesAndRemoveReleases)
{
    CountingMapper counting;
    {
        ErrMaps maps(true);
        maps.set("SmbClientException", &counting);
        std::string text;
        EXPECT_TRUE(maps.mapText("SmbClientException", 9, text, nullptr));
        EXPECT_EQ(text, "counted");
        maps.remove("SmbClientException");
        EXPECT_EQ(counting.releases, 1);
        EXPECT_FALSE(maps.mapText("SmbClientException", 9, text, nullptr));
        maps.remove("SmbClientException");
        EXPECT_EQ(counting.releases, 1);
        maps.set("Counted", &counting);
    }
    // The registry lets go of what it still holds.
    EXPECT_EQ(counting.releases, 2);
}

}  // namespace
