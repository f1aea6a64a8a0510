// The SASL connection calls of the GSSAPI client where no KDC is needed:
// argument checks, mechanism choice, the error detail, the pass-through
// encode and decode of a connection without a layer, and a first step that
// fails before any Kerberos traffic.
#include "binding/ldapext/sasl/gssclient.h"

#include <gtest/gtest.h>

#include <sys/uio.h>

#include <memory>
#include <string>

namespace {

using namespace lx::sasl;

std::unique_ptr<Connection> connection(const char* host = "dc1.example.test")
{
    std::unique_ptr<Connection> conn;
    EXPECT_EQ(sasl_client_new("ldap", host, nullptr, 0, &conn), SASL_OK);
    return conn;
}

TEST(LdapextGssClient, NewNeedsServiceAndOutput)
{
    std::unique_ptr<Connection> conn;
    EXPECT_EQ(sasl_client_new(nullptr, "h", nullptr, 0, &conn), SASL_BADPARAM);
    EXPECT_EQ(sasl_client_new("ldap", "h", nullptr, 0, nullptr), SASL_BADPARAM);
    ASSERT_EQ(sasl_client_new("ldap", "h", "R", 0, &conn), SASL_OK);
    EXPECT_EQ(conn->service, "ldap");
    EXPECT_EQ(conn->host, "h");
    EXPECT_EQ(std::string(sasl_errdetail(conn.get())), "SASL(0): successful result: ");
    sasl_dispose(&conn);
    EXPECT_EQ(conn, nullptr);
}

TEST(LdapextGssClient, ListWithoutGssapiGivesNoMechanism)
{
    auto conn = connection();
    const unsigned char* out = nullptr;
    unsigned outlen = 0;
    const char* chosen = nullptr;
    EXPECT_EQ(sasl_client_start(conn.get(), "PLAIN EXTERNAL", &out, &outlen, &chosen), SASL_NOMECH);
    EXPECT_EQ(chosen, nullptr);
    EXPECT_EQ(conn->mech, nullptr);
    EXPECT_EQ(std::string(sasl_errdetail(conn.get())), "SASL(-4): no mechanism available: ");
    EXPECT_EQ(sasl_client_start(conn.get(), nullptr, &out, &outlen, &chosen), SASL_BADPARAM);
}

TEST(LdapextGssClient, StartWithoutOutputOnlyChooses)
{
    auto conn = connection();
    const char* chosen = nullptr;
    EXPECT_EQ(sasl_client_start(conn.get(), "PLAIN GSS-SPNEGO gssapi", nullptr, nullptr, &chosen), SASL_CONTINUE);
    ASSERT_NE(chosen, nullptr);
    EXPECT_EQ(std::string(chosen), "GSSAPI");
    EXPECT_NE(conn->mech, nullptr);
    // Server data without a length is a parameter error.
    EXPECT_EQ(sasl_client_step(conn.get(), nullptr, 5, nullptr, nullptr), SASL_BADPARAM);
}

TEST(LdapextGssClient, NoHostAndNoTargetFailsTheFirstStep)
{
    auto conn = connection("");
    const unsigned char* out = nullptr;
    unsigned outlen = 0;
    const char* chosen = nullptr;
    EXPECT_EQ(sasl_client_start(conn.get(), "GSSAPI", &out, &outlen, &chosen), SASL_FAIL);
    EXPECT_EQ(std::string(sasl_errdetail(conn.get())), "SASL(-1): generic failure: GSSAPI Failure: no serverFQDN");
    EXPECT_EQ(conn->minorStatus, 0u);
}

TEST(LdapextGssClient, NoLayerPassesDataUnchanged)
{
    auto conn = connection();
    conn->maxOutput = 8;
    conn->props.maxBufSize = 8;
    const unsigned char data[] = {'a', 'b', 'c'};
    const unsigned char* out = nullptr;
    unsigned outlen = 0;
    ASSERT_EQ(sasl_encode(conn.get(), data, 3, &out, &outlen), SASL_OK);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out), outlen), "abc");
    ASSERT_EQ(sasl_decode(conn.get(), data, 3, &out, &outlen), SASL_OK);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out), outlen), "abc");

    const unsigned char big[9] = {};
    EXPECT_EQ(sasl_encode(conn.get(), big, 9, &out, &outlen), SASL_BADPARAM);  // above the maximum output
    EXPECT_EQ(sasl_decode(conn.get(), big, 9, &out, &outlen), SASL_BUFOVER);
    EXPECT_EQ(conn->errorText, "input too large for default sasl_decode");
    EXPECT_EQ(sasl_encode(conn.get(), nullptr, 3, &out, &outlen), SASL_BADPARAM);

    conn->props.maxBufSize = 0;
    EXPECT_EQ(sasl_encode(conn.get(), data, 3, &out, &outlen), SASL_TOOWEAK);
    EXPECT_EQ(sasl_decode(conn.get(), data, 3, &out, &outlen), SASL_TOOWEAK);
    EXPECT_EQ(conn->errorText, "called sasl_decode with application that does not support security layers");
}

TEST(LdapextGssClient, VectorEncodeJoinsTheElements)
{
    auto conn = connection();
    conn->maxOutput = 8;
    conn->props.maxBufSize = 8;
    char first[] = "ab";
    char empty[] = "";
    char last[] = "cde";
    const struct iovec parts[] = {{first, 2}, {empty, 0}, {last, 3}};
    const unsigned char* out = nullptr;
    unsigned outlen = 0;
    ASSERT_EQ(sasl_encodev(conn.get(), parts, 3, &out, &outlen), SASL_OK);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out), outlen), "abcde");

    struct Case {
        const struct iovec* vec;
        unsigned count;
        bool outputs;
    };
    const struct iovec nullBase[] = {{nullptr, 1}};
    char nine[] = "123456789";
    const struct iovec tooLong[] = {{nine, 5}, {nine + 5, 4}};
    for (const Case& c : {Case{nullptr, 1, true}, Case{parts, 0, true}, Case{parts, 3, false},
                          Case{nullBase, 1, true}, Case{tooLong, 2, true}}) {
        EXPECT_EQ(sasl_encodev(conn.get(), c.vec, c.count, c.outputs ? &out : nullptr, &outlen), SASL_BADPARAM);
    }
    EXPECT_EQ(sasl_encodev(nullptr, parts, 3, &out, &outlen), SASL_BADPARAM);

    // A layer that is not negotiated yet wraps nothing.
    ASSERT_EQ(sasl_client_start(conn.get(), "GSSAPI", nullptr, nullptr, nullptr), SASL_CONTINUE);
    conn->hasLayer = true;
    EXPECT_EQ(sasl_encodev(conn.get(), parts, 3, &out, &outlen), -6);

    conn->props.maxBufSize = 0;
    EXPECT_EQ(sasl_encodev(conn.get(), parts, 3, &out, &outlen), SASL_TOOWEAK);
    EXPECT_EQ(conn->errorText, "called sasl_encode[v] with application that does not support security layers");
}

}  // namespace
