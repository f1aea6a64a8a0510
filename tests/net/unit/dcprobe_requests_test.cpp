// The fixed requests of the controller probes: the SMB1 NEGOTIATE bytes for
// both dialect sets and the UDP Kerberos AS-REQ against the Kerberos
// library's own encoder.
#include "discovery/portprobe.h"
#include "runtime/properties.h"
#include "discovery/smbprobe.h"

#include <gtest/gtest.h>

#include <krb5/krb5.h>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// The library's AS-REQ encoder: exported by libkrb5, declared in no public
// header.
extern "C" krb5_error_code encode_krb5_as_req(const krb5_kdc_req* rep, krb5_data** code);

namespace {

std::vector<uint8_t> bytesFromHex(const std::string& text)
{
    std::vector<uint8_t> out;
    for (std::size_t i = 0; i + 1 < text.size();) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        out.push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
        i += 2;
    }
    return out;
}

std::vector<uint8_t> ascii(const char* text, bool terminator)
{
    std::vector<uint8_t> out(text, text + std::strlen(text));
    if (terminator)
        out.push_back(0);
    return out;
}

class SmbNegotiateRequest : public testing::Test {
protected:
    void TearDown() override { vexo::Props().put("smb.negotiate.smb2", ""); }

    static std::vector<uint8_t> header(uint8_t lengthByte)
    {
        std::vector<uint8_t> bytes = bytesFromHex("00 00 00 00 ff 53 4d 42 72 00 00 00 00 08 01 c8");
        bytes[3] = lengthByte;
        std::vector<uint8_t> middle(20, 0);
        middle[30 - 16] = 0xff;
        middle[31 - 16] = 0xfe;
        bytes.insert(bytes.end(), middle.begin(), middle.end());
        bytes.push_back(0x00);  // word count
        return bytes;
    }
    static void dialect(std::vector<uint8_t>& bytes, const char* name)
    {
        bytes.push_back(0x02);
        const auto text = ascii(name, true);
        bytes.insert(bytes.end(), text.begin(), text.end());
    }
};

TEST_F(SmbNegotiateRequest, ThreeDialectsMake73Bytes)
{
    for (const char* setting : {"", "true", "maybe"}) {
        vexo::Props().put("smb.negotiate.smb2", setting);
        std::vector<uint8_t> expected = header(0x45);
        expected.push_back(0x22);
        expected.push_back(0x00);
        dialect(expected, "NT LM 0.12");
        dialect(expected, "SMB 2.002");
        dialect(expected, "SMB 2.???");
        ASSERT_EQ(expected.size(), 73u);
        EXPECT_EQ(vexo::smbprobe::buildNegotiateRequest(), expected) << "setting '" << setting << "'";
    }
}

TEST_F(SmbNegotiateRequest, Smb1OnlyMakes51Bytes)
{
    for (const char* setting : {"false", "no", "0", "NO"}) {
        vexo::Props().put("smb.negotiate.smb2", setting);
        std::vector<uint8_t> expected = header(0x2f);
        expected.push_back(0x0c);
        expected.push_back(0x00);
        dialect(expected, "NT LM 0.12");
        ASSERT_EQ(expected.size(), 51u);
        EXPECT_EQ(vexo::smbprobe::buildNegotiateRequest(), expected) << "setting '" << setting << "'";
    }
}

TEST(SmbProbeErrnoText, NumberBlankSystemText)
{
    EXPECT_EQ(vexo::smbprobe::errnoText(ECONNREFUSED), "111 " + std::string(std::strerror(ECONNREFUSED)));
    EXPECT_EQ(vexo::smbprobe::errnoText(62), "62 Timer expired");
    EXPECT_EQ(vexo::smbprobe::errnoText(0).substr(0, 2), "0 ");
}

// Releases what the library allocated for the test.
struct Krb5Resources {
    krb5_context context = nullptr;
    krb5_principal server = nullptr;
    krb5_data* encoded = nullptr;
    ~Krb5Resources()
    {
        if (encoded != nullptr)
            krb5_free_data(context, encoded);
        if (server != nullptr)
            krb5_free_principal(context, server);
        if (context != nullptr)
            krb5_free_context(context);
    }
};

// The library's encoding of the probe request for k.server.
std::vector<uint8_t> libraryAsReq(Krb5Resources& k)
{
    krb5_enctype etypes[1] = {42};
    krb5_kdc_req request;
    std::memset(&request, 0, sizeof(request));
    request.server = k.server;
    request.nktypes = 1;
    request.ktype = etypes;
    EXPECT_EQ(encode_krb5_as_req(&request, &k.encoded), 0);
    if (k.encoded == nullptr)
        return {};
    return std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(k.encoded->data),
                                reinterpret_cast<const uint8_t*>(k.encoded->data) + k.encoded->length);
}

// Offset of the msg-type value in the request.
constexpr std::size_t kMsgTypeAt = 13;

TEST(KerberosProbeRequest, LibraryEncoderDiffersOnlyInMsgType)
{
    Krb5Resources k;
    ASSERT_EQ(krb5_init_context(&k.context), 0);
    ASSERT_EQ(krb5_parse_name(k.context, "probe@KERBEROS.PORT", &k.server), 0);
    const std::vector<uint8_t> library = libraryAsReq(k);
    ASSERT_FALSE(library.empty());
    // The library writes msg-type 10 whatever the request's msg_type holds;
    // ours carries 0.
    std::vector<uint8_t> ours = vexo::probeAsReq();
    ASSERT_GT(ours.size(), kMsgTypeAt);
    EXPECT_EQ(ours[kMsgTypeAt], 0);
    EXPECT_EQ(library[kMsgTypeAt], 10);
    ours[kMsgTypeAt] = 10;
    EXPECT_EQ(ours, library);
}

// An independent decoder reads the request back.
TEST(KerberosProbeRequest, DecodesInImpacket)
{
    if (access("/usr/bin/python3", X_OK) != 0)
        GTEST_SKIP() << "no /usr/bin/python3";
    // impacket refuses any msg-type but 10: every other field is read back.
    std::vector<uint8_t> request = vexo::probeAsReq();
    ASSERT_EQ(request[kMsgTypeAt], 0);
    request[kMsgTypeAt] = 10;
    std::string hexText;
    char two[3];
    for (uint8_t b : request) {
        std::snprintf(two, sizeof(two), "%02x", b);
        hexText += two;
    }
    const std::string script =
        "import sys\n"
        "from pyasn1.codec.der import decoder\n"
        "from impacket.krb5.asn1 import AS_REQ\n"
        "req, rest = decoder.decode(bytes.fromhex(sys.argv[1]), asn1Spec=AS_REQ())\n"
        "b = req['req-body']\n"
        "print('rest', len(rest))\n"
        "print('pvno', int(req['pvno']))\n"
        "print('msg-type', int(req['msg-type']))\n"
        "print('padata', req['padata'].hasValue())\n"
        "print('kdc-options', b['kdc-options'].asBinary())\n"
        "print('cname', b['cname'].hasValue())\n"
        "print('realm', str(b['realm']))\n"
        "print('sname', int(b['sname']['name-type']), '/'.join(str(s) for s in b['sname']['name-string']))\n"
        "print('till', str(b['till']))\n"
        "print('nonce', int(b['nonce']))\n"
        "print('etype', [int(e) for e in b['etype']])\n";
    const std::string command = "/usr/bin/python3 -c \"" + script + "\" " + hexText + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    char buf[256];
    while (std::fgets(buf, sizeof(buf), pipe) != nullptr)
        out += buf;
    const int status = pclose(pipe);
    if (out.find("No module named") != std::string::npos)
        GTEST_SKIP() << "python3-impacket is not installed";
    ASSERT_EQ(status, 0) << out;
    EXPECT_EQ(out,
              "rest 0\n"
              "pvno 5\n"
              "msg-type 10\n"
              "padata False\n"
              "kdc-options 00000000000000000000000000000000\n"
              "cname False\n"
              "realm KERBEROS.PORT\n"
              "sname 1 probe\n"
              "till 19700101000000Z\n"
              "nonce 0\n"
              "etype [42]\n");
}

TEST(KerberosProbeRequest, KnownBytes)
{
    const std::vector<uint8_t> expected = bytesFromHex(
        "6a 5d 30 5b a1 03 02 01 05 a2 03 02 01 00 a4 4f 30 4d"
        " a0 07 03 05 00 00 00 00 00"
        " a2 0f 1b 0d 4b 45 52 42 45 52 4f 53 2e 50 4f 52 54"
        " a3 12 30 10 a0 03 02 01 01 a1 09 30 07 1b 05 70 72 6f 62 65"
        " a5 11 18 0f 31 39 37 30 30 31 30 31 30 30 30 30 30 30 5a"
        " a7 03 02 01 00"
        " a8 05 30 03 02 01 2a");
    EXPECT_EQ(vexo::probeAsReq(), expected);
}

std::vector<std::string> nameParts(krb5_const_principal principal)
{
    std::vector<std::string> parts;
    for (krb5_int32 i = 0; i < principal->length; ++i)
        parts.emplace_back(principal->data[i].data, principal->data[i].length);
    return parts;
}

// With msg-type 10 the open encoder writes what the library writes, for one
// name part, several, and a realm long enough for the long length form.
TEST(KerberosProbeRequest, AsReqOfAnyPrincipalMatchesTheLibrary)
{
    const std::string longRealm(150, 'R');
    const std::string longName = "host/dc1.vexolab.test@" + longRealm;
    for (const char* name : {"probe@KERBEROS.PORT", "host/dc1.vexolab.test@VEXOLAB.TEST", longName.c_str()}) {
        Krb5Resources k;
        ASSERT_EQ(krb5_init_context(&k.context), 0);
        ASSERT_EQ(krb5_parse_name(k.context, name, &k.server), 0);
        const std::string realm(k.server->realm.data, k.server->realm.length);
        EXPECT_EQ(vexo::encodeProbeAsReq(10, realm, k.server->type, nameParts(k.server)), libraryAsReq(k))
            << name;
    }
}

// Name types outside one byte, negative ones too, keep the library's bytes.
TEST(KerberosProbeRequest, NameTypesOfEverySizeMatchTheLibrary)
{
    for (krb5_int32 type : {0, 127, 128, 255, 256, 65535, -1, -128, -129, 2147483647}) {
        Krb5Resources k;
        ASSERT_EQ(krb5_init_context(&k.context), 0);
        ASSERT_EQ(krb5_parse_name(k.context, "probe@KERBEROS.PORT", &k.server), 0);
        k.server->type = type;
        EXPECT_EQ(vexo::encodeProbeAsReq(10, "KERBEROS.PORT", type, {"probe"}), libraryAsReq(k)) << type;
    }
}

// The service probe's constant request is the open encoder with msg-type 0.
TEST(KerberosProbeRequest, ConstantRequestIsTheEncoderWithMessageTypeZero)
{
    EXPECT_EQ(vexo::encodeProbeAsReq(0, "KERBEROS.PORT", 1, {"probe"}), vexo::probeAsReq());
}

}  // namespace
