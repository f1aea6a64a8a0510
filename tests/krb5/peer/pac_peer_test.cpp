// The PAC of a real service ticket from the lab's domain controller:
// labuser's ticket to the controller's host service, decrypted with the
// controller account's keys (exported read-only from its database), walked
// from the ticket's AD-IF-RELEVANT element.
#include <gtest/gtest.h>
#include <krb5/krb5.h>
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "krb5/pac.h"
#include "tests/support/lab.h"

namespace {

using vexo::test::Lab;

// Runs a shell command of fixed text and returns its standard output.
std::string commandOutput(const std::string& command)
{
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    if (!pipe)
        return "";
    std::string out;
    std::array<char, 512> chunk;
    while (std::fgets(chunk.data(), chunk.size(), pipe.get()) != nullptr)
        out += chunk.data();
    return out;
}

std::string quoted(const std::string& text)
{
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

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

TEST(PacPeer, LabUserServiceTicket)
{
    const Lab lab = Lab::fromEnvironment();
    const std::string smbConf = lab.dir() + "/dc/etc/smb.conf";
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    const std::string keytabPath = dir.path + "/dc.keytab";
    ASSERT_NE(commandOutput("samba-tool domain exportkeytab " + quoted(keytabPath) + " --principal='DC1$' -s " +
                            quoted(smbConf) + " 2>&1"),
              "");
    const std::string shown =
        commandOutput("samba-tool user show labuser --attributes=objectSid -s " + quoted(smbConf) + " 2>/dev/null");
    const std::size_t at = shown.find("objectSid: ");
    ASSERT_NE(at, std::string::npos) << shown;
    const std::string userSid = shown.substr(at + 11, shown.find('\n', at) - at - 11);

    Krb5 k;
    ASSERT_EQ(krb5_init_context(&k.ctx), 0);
    ASSERT_EQ(krb5_cc_new_unique(k.ctx, "MEMORY", nullptr, &k.cache), 0);
    krb5_principal client = nullptr;
    ASSERT_EQ(krb5_parse_name(k.ctx, ("labuser@" + lab.realm()).c_str(), &client), 0);
    krb5_creds tgt;
    std::memset(&tgt, 0, sizeof(tgt));
    const std::string password = Lab::readSecret(lab.userPasswordFile()).str();
    krb5_error_code code =
        krb5_get_init_creds_password(k.ctx, &tgt, client, password.c_str(), nullptr, nullptr, 0, nullptr, nullptr);
    ASSERT_EQ(code, 0) << krb5_get_error_message(k.ctx, code);
    ASSERT_EQ(krb5_cc_initialize(k.ctx, k.cache, client), 0);
    ASSERT_EQ(krb5_cc_store_cred(k.ctx, k.cache, &tgt), 0);
    krb5_free_cred_contents(k.ctx, &tgt);

    krb5_creds request;
    std::memset(&request, 0, sizeof(request));
    request.client = client;
    ASSERT_EQ(krb5_parse_name(k.ctx, ("host/" + lab.dcName() + "@" + lab.realm()).c_str(), &request.server), 0);
    code = krb5_get_credentials(k.ctx, 0, k.cache, &request, &k.creds);
    krb5_free_principal(k.ctx, request.server);
    krb5_free_principal(k.ctx, client);
    ASSERT_EQ(code, 0) << krb5_get_error_message(k.ctx, code);

    ASSERT_EQ(krb5_decode_ticket(&k.creds->ticket, &k.ticket), 0);
    ASSERT_EQ(krb5_kt_resolve(k.ctx, ("FILE:" + keytabPath).c_str(), &k.keytab), 0);
    code = krb5_server_decrypt_ticket_keytab(k.ctx, k.keytab, k.ticket);
    ASSERT_EQ(code, 0) << krb5_get_error_message(k.ctx, code);

    vexo::PacInfo info;
    int elements = 0;
    for (krb5_authdata** ad = k.ticket->enc_part2->authorization_data; ad && *ad; ++ad) {
        if ((*ad)->ad_type != KRB5_AUTHDATA_IF_RELEVANT)
            continue;
        ++elements;
        EXPECT_NO_THROW(vexo::parsePacAuthData(**ad, info));
    }
    ASSERT_EQ(elements, 1);

    EXPECT_EQ(info.EffectiveName, "labuser");
    EXPECT_EQ(info.LogonDomainName, "VEXOLAB");
    EXPECT_EQ(info.LogonServer, "DC1");
    EXPECT_EQ(info.PrimaryGroupId, 513u);
    EXPECT_EQ(info.LogonDomainSid.toString() + "-" + std::to_string(info.UserID), userSid);
    bool domainUsers = false;
    for (const vexo::SID& sid : info.groupSids)
        domainUsers = domainUsers || sid.toString() == info.LogonDomainSid.toString() + "-513";
    EXPECT_TRUE(domainUsers);

    // Both checksums byte for byte as the library finds them (after their
    // 4-byte type).
    ASSERT_EQ(krb5_find_authdata(k.ctx, k.ticket->enc_part2->authorization_data, nullptr, KRB5_AUTHDATA_WIN2K_PAC,
                                 &k.pacData),
              0);
    ASSERT_TRUE(k.pacData && k.pacData[0]);
    ASSERT_EQ(krb5_pac_parse(k.ctx, k.pacData[0]->contents, k.pacData[0]->length, &k.pac), 0);
    for (const uint32_t type : {KRB5_PAC_SERVER_CHECKSUM, KRB5_PAC_PRIVSVR_CHECKSUM}) {
        krb5_data buffer;
        ASSERT_EQ(krb5_pac_get_buffer(k.ctx, k.pac, type, &buffer), 0);
        const vexo::PacSignature& sig =
            type == KRB5_PAC_SERVER_CHECKSUM ? info.serverSignature : info.kdcSignature;
        int32_t libraryType = 0;
        std::memcpy(&libraryType, buffer.data, 4);
        EXPECT_EQ(sig.SignatureType, libraryType) << type;
        EXPECT_EQ(sig.Signature, std::string(buffer.data + 4, buffer.length - 4)) << type;
        krb5_free_data_contents(k.ctx, &buffer);
    }
    EXPECT_FALSE(info.kdcSignature.Signature.empty());

    // The same PAC out of its wrapping decodes alike.
    vexo::PacInfo bare;
    vexo::parsePacBytes(k.pacData[0]->contents, k.pacData[0]->length, bare);
    EXPECT_EQ(bare.EffectiveName, info.EffectiveName);
    EXPECT_EQ(bare.groupSids.size(), info.groupSids.size());
    EXPECT_EQ(bare.kdcSignature.Signature, info.kdcSignature.Signature);

    std::string validation;
    info.buildVerifyPacRequest(validation);
    EXPECT_EQ(validation.size(),
              16 + info.serverSignature.Signature.size() + info.kdcSignature.Signature.size());
}

}  // namespace
