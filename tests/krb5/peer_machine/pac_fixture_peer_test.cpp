// PACs of real service tickets, decoded and compared with python3-samba's
// reading of the same bytes (tests/krb5/pac_ndr.py): labuser's ticket from
// the lab's domain controller to its host service (decrypted with the
// controller account's keys, exported read-only from its database; labuser
// is a member of the Kerberos fixture's pacgroup1), and labuser's ticket
// from the MIT KDC to the fixture's HTTP/pac.mitlab.test, whose minimal PAC
// holds only the two signatures.
#include <gtest/gtest.h>
#include <krb5/krb5.h>
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "krb5/pac.h"
#include "tests/krb5/pac_samba_compare.h"
#include "tests/support/lab.h"

namespace {

using vexo::test::Lab;
using vexo::test::pacsamba::commandOutput;
using vexo::test::pacsamba::decodedJson;
using vexo::test::pacsamba::quoted;

struct TempDir {
    std::string path;
    TempDir()
    {
        char name[] = "/tmp/pac-peer-XXXXXX";
        if (::mkdtemp(name) != nullptr)
            path = name;
    }
    ~TempDir()
    {
        std::error_code ignored;
        if (!path.empty())
            std::filesystem::remove_all(path, ignored);
    }
};

struct Krb5 {
    krb5_context ctx = nullptr;
    krb5_ccache cache = nullptr;
    krb5_keytab keytab = nullptr;
    krb5_creds* creds = nullptr;
    krb5_ticket* ticket = nullptr;
    krb5_authdata** pacData = nullptr;
    krb5_pac pac = nullptr;
    ~Krb5()
    {
        if (pac)
            krb5_pac_free(ctx, pac);
        if (pacData)
            krb5_free_authdata(ctx, pacData);
        if (ticket)
            krb5_free_ticket(ctx, ticket);
        if (creds)
            krb5_free_creds(ctx, creds);
        if (keytab)
            krb5_kt_close(ctx, keytab);
        if (cache)
            krb5_cc_destroy(ctx, cache);
        if (ctx)
            krb5_free_context(ctx);
    }
};


// The service ticket of `service` for `client` (a password), decrypted
// with `keytab`, its AD-IF-RELEVANT elements decoded into info.
void decodeTicketPac(Krb5& k, const std::string& client, const std::string& password, const std::string& service,
                     const std::string& keytab, vexo::PacInfo& info)
{
    ASSERT_EQ(krb5_init_context(&k.ctx), 0);
    ASSERT_EQ(krb5_cc_new_unique(k.ctx, "MEMORY", nullptr, &k.cache), 0);
    krb5_principal principal = nullptr;
    ASSERT_EQ(krb5_parse_name(k.ctx, client.c_str(), &principal), 0);
    krb5_creds tgt;
    std::memset(&tgt, 0, sizeof(tgt));
    krb5_error_code code = krb5_get_init_creds_password(k.ctx, &tgt, principal, password.c_str(), nullptr, nullptr,
                                                        0, nullptr, nullptr);
    if (code == 0) {
        krb5_cc_initialize(k.ctx, k.cache, principal);
        krb5_cc_store_cred(k.ctx, k.cache, &tgt);
        krb5_free_cred_contents(k.ctx, &tgt);
        krb5_creds request;
        std::memset(&request, 0, sizeof(request));
        request.client = principal;
        code = krb5_parse_name(k.ctx, service.c_str(), &request.server);
        if (code == 0) {
            code = krb5_get_credentials(k.ctx, 0, k.cache, &request, &k.creds);
            krb5_free_principal(k.ctx, request.server);
        }
    }
    krb5_free_principal(k.ctx, principal);
    ASSERT_EQ(code, 0) << krb5_get_error_message(k.ctx, code);

    ASSERT_EQ(krb5_decode_ticket(&k.creds->ticket, &k.ticket), 0);
    ASSERT_EQ(krb5_kt_resolve(k.ctx, ("FILE:" + keytab).c_str(), &k.keytab), 0);
    code = krb5_server_decrypt_ticket_keytab(k.ctx, k.keytab, k.ticket);
    ASSERT_EQ(code, 0) << krb5_get_error_message(k.ctx, code);

    int elements = 0;
    for (krb5_authdata** ad = k.ticket->enc_part2->authorization_data; ad && *ad; ++ad) {
        if ((*ad)->ad_type != KRB5_AUTHDATA_IF_RELEVANT)
            continue;
        ++elements;
        EXPECT_NO_THROW(vexo::parsePacAuthData(**ad, info));
    }
    ASSERT_EQ(elements, 1);
    ASSERT_EQ(krb5_find_authdata(k.ctx, k.ticket->enc_part2->authorization_data, nullptr, KRB5_AUTHDATA_WIN2K_PAC,
                                 &k.pacData),
              0);
    ASSERT_TRUE(k.pacData && k.pacData[0]);
    ASSERT_EQ(krb5_pac_parse(k.ctx, k.pacData[0]->contents, k.pacData[0]->length, &k.pac), 0);
}

// Both checksums byte for byte as the library finds them (after their
// 4-byte type).
void expectLibrarySignatures(Krb5& k, const vexo::PacInfo& info)
{
    for (const uint32_t type : {KRB5_PAC_SERVER_CHECKSUM, KRB5_PAC_PRIVSVR_CHECKSUM}) {
        krb5_data buffer;
        ASSERT_EQ(krb5_pac_get_buffer(k.ctx, k.pac, type, &buffer), 0);
        const vexo::PacSignature& sig = type == KRB5_PAC_SERVER_CHECKSUM ? info.serverSignature : info.kdcSignature;
        int32_t libraryType = 0;
        std::memcpy(&libraryType, buffer.data, 4);
        EXPECT_EQ(sig.SignatureType, libraryType) << type;
        EXPECT_EQ(sig.Signature, std::string(buffer.data + 4, buffer.length - 4)) << type;
        EXPECT_FALSE(sig.Signature.empty()) << type;
        krb5_free_data_contents(k.ctx, &buffer);
    }
}

// The script's lines for the ticket's PAC.
std::string compareWithSamba(const Krb5& k, const vexo::PacInfo& info)
{
    return vexo::test::pacsamba::compareWithSamba(k.pacData[0]->contents, k.pacData[0]->length, info);
}

// objectSid of a user or group of the domain, read from its database.
std::string objectSid(const std::string& smbConf, const std::string& kind, const std::string& name)
{
    const std::string shown =
        commandOutput("samba-tool " + kind + " show " + name + " --attributes=objectSid -s " + quoted(smbConf) +
                      " 2>/dev/null");
    const std::size_t at = shown.find("objectSid: ");
    if (at == std::string::npos)
        return "";
    return shown.substr(at + 11, shown.find('\n', at) - at - 11);
}

bool hasSid(const vexo::PacInfo& info, const std::string& sid)
{
    for (const vexo::SID& group : info.groupSids)
        if (group.toString() == sid)
            return true;
    return false;
}

TEST(PacFixturePeer, DomainControllerPacAgreesWithSamba)
{
    const Lab lab = Lab::fromEnvironment();
    lab.kerberosFixture();
    const std::string smbConf = lab.dir() + "/dc/etc/smb.conf";
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    const std::string keytabPath = dir.path + "/dc.keytab";
    ASSERT_NE(commandOutput("samba-tool domain exportkeytab " + quoted(keytabPath) + " --principal='DC1$' -s " +
                            quoted(smbConf) + " 2>&1"),
              "");
    const std::string userSid = objectSid(smbConf, "user", "labuser");
    const std::string groupSid = objectSid(smbConf, "group", "pacgroup1");
    ASSERT_FALSE(userSid.empty());
    ASSERT_FALSE(groupSid.empty());

    Krb5 k;
    vexo::PacInfo info;
    decodeTicketPac(k, "labuser@" + lab.realm(), Lab::readSecret(lab.userPasswordFile()).str(),
                    "host/" + lab.dcName() + "@" + lab.realm(), keytabPath, info);
    if (HasFatalFailure())
        return;

    EXPECT_EQ(info.EffectiveName, "labuser");
    EXPECT_EQ(info.LogonDomainName, "VEXOLAB");
    EXPECT_EQ(info.LogonServer, "DC1");
    EXPECT_EQ(info.PrimaryGroupId, 513u);
    EXPECT_EQ(info.LogonDomainSid.toString() + "-" + std::to_string(info.UserID), userSid);
    EXPECT_TRUE(hasSid(info, info.LogonDomainSid.toString() + "-513"));
    EXPECT_TRUE(hasSid(info, groupSid)) << groupSid;
    expectLibrarySignatures(k, info);
    // AES keys give HMAC-SHA1-96-AES256 (16), arcfour keys HMAC-MD5 (-138).
    EXPECT_TRUE(info.serverSignature.SignatureType == 16 || info.serverSignature.SignatureType == -138)
        << info.serverSignature.SignatureType;
    EXPECT_EQ(compareWithSamba(k, info), "compared 31 fields\n");

    // The same PAC out of its wrapping decodes alike.
    vexo::PacInfo bare;
    vexo::parsePacBytes(k.pacData[0]->contents, k.pacData[0]->length, bare);
    EXPECT_EQ(decodedJson(bare), decodedJson(info));
}

TEST(PacFixturePeer, MitMinimalPacHoldsOnlySignatures)
{
    const Lab lab = Lab::fromEnvironment();
    const Lab fixture = lab.kerberosFixture();
    Lab::Service kdc(lab, "mitkdc");
    Krb5 k;
    vexo::PacInfo info;
    decodeTicketPac(k, "labuser@" + lab.mitRealm(), Lab::readSecret(lab.mitUserPasswordFile()).str(),
                    fixture.mitPacPrincipal(), fixture.mitPacKeytab(), info);
    if (HasFatalFailure())
        return;
    expectLibrarySignatures(k, info);
    EXPECT_TRUE(info.groupSids.empty());
    EXPECT_TRUE(info.LogonDomainSid.isNull());
    EXPECT_EQ(info.EffectiveName, "");
    EXPECT_EQ(compareWithSamba(k, info), "compared 31 fields\n");
}

}  // namespace
