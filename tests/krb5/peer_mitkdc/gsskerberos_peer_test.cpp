// GSSKerberos against a stock MIT acceptor (the lab's slapd keytab, or the
// kerberos fixture's rc4only$ and gsssvc keytabs) with labuser's TGT from the
// lab's MIT KDC or its DC. The krb5.conf names no KDC, so every ticket comes
// through the locator that initSecurityContext attaches.
#include "krb5/gsskerberos.h"

#include <gssapi/gssapi_krb5.h>
#include <gtest/gtest.h>

#include <lber.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "krb5/find_kdc.h"
#include "krb5/gss_wrap_header.h"
#include "krb5/krb5ext/gssext.h"
#include "krb5/krb5ext/krb5ext.h"
#include "krb5/spnego.h"
#include "runtime/ulkexcept.h"
#include "tests/krb5/peer_mitkdc/mitkdc_peer_support.h"
#include "tests/support/audit_test_env.h"
#include "tests/krb5/unit/table_dc_lookup.h"
#include "tests/support/lab.h"
#include "tests/support/sandbox.h"
#include "wire/netbuf.h"

namespace {

using vexo::GSSKerberos;
using vexo::NetBuf;
using vexo::test::AuditTestEnv;
using vexo::test::Lab;
using vexo::test::lab;
using vexo::test::Sandbox;

// Handed to initCredentials and to fillUserCache alike, so both have to use this one name.
const char kCache[] = "FILE:/tmp/gsskerberos.cc";
// Given without a realm. Once a context is established getTargetName() returns the form with the
// realm, kCanonical, and the tests check both that change and its log line.
const char kTarget[] = "ldap/slapd.ldaplab.test";
const char kCanonical[] = "ldap/slapd.ldaplab.test@MITLAB.TEST";
// inLab replaces the first "MITLAB.TEST" in this text when a test runs against the domain, so the
// realm must appear here as the default_realm value.
const char kConf[] =
    "[libdefaults]\n default_realm = MITLAB.TEST\n dns_lookup_kdc = false\n dns_lookup_realm = false\n"
    " rdns = false\n dns_canonicalize_hostname = false\n";

// Copies this buffer's own bytes only. Data in a linked buffer is not included, which is why
// DCE-style output is joined before it is passed through here.
std::vector<uint8_t> bytesOf(const NetBuf& b) { return std::vector<uint8_t>(b.start(), b.start() + b.size()); }
std::vector<uint8_t> bytesOf(const gss_buffer_desc& b)
{
    // An empty GSS buffer has a null value and length 0, which gives an empty range and so an
    // empty vector.
    const auto* p = static_cast<const uint8_t*>(b.value);
    return std::vector<uint8_t>(p, p + b.length);
}

// labuser's TGT into the test's cache, the KDC found through the table.
void fillUserCache(const std::string& user, const std::string& password)
{
    // The realm in user decides which KDC is asked, since the table in inLab has an entry for each
    // of the two. As the asserts return from this function only, a failure here does not stop the
    // test body.
    krb5_context context = nullptr;
    ASSERT_EQ(vx_krb5_init_context_profile(nullptr, 0, &context), 0);
    ASSERT_EQ(krb5_set_dc_locator_callback(context, krb5_dc_locator_callback), 0);
    krb5_principal client = nullptr;
    ASSERT_EQ(krb5_parse_name(context, user.c_str(), &client), 0);
    krb5_creds tgt;
    std::memset(&tgt, 0, sizeof(tgt));
    ASSERT_EQ(krb5_get_init_creds_password(context, &tgt, client, password.c_str(), nullptr, nullptr, 0, nullptr,
                                           nullptr),
              0);
    krb5_ccache cache = nullptr;
    ASSERT_EQ(krb5_cc_resolve(context, kCache, &cache), 0);
    // Starts the cache empty under this principal; whatever an earlier run left in the file is
    // dropped.
    ASSERT_EQ(krb5_cc_initialize(context, cache, client), 0);
    ASSERT_EQ(krb5_cc_store_cred(context, cache, &tgt), 0);
    // Only the handle is closed; the file stays for initCredentials to open by name.
    krb5_cc_close(context, cache);
    krb5_free_cred_contents(context, &tgt);
    krb5_free_principal(context, client);
    krb5_free_context(context);
}

// The stock acceptor: the slapd keytab, one context.
struct Acceptor {
    // Filled by the first step() and passed on by the later ones, so one Acceptor serves one
    // establishment. wrap, unwrap, mic and verify need it established; after sessionKey() it is
    // unset again and the destructor has nothing left to delete.
    gss_ctx_id_t context = GSS_C_NO_CONTEXT;
    ~Acceptor()
    {
        OM_uint32 minor = 0;
        gss_delete_sec_context(&minor, &context, GSS_C_NO_BUFFER);
    }
    // One leg: the reply token; major into *major.
    std::vector<uint8_t> step(const NetBuf& token, OM_uint32* major)
    {
        // Borrows the token's bytes for the call; only the token's own buffer is read, not a
        // linked one.
        gss_buffer_desc in{token.size(), token.start()};
        gss_buffer_desc out{0, nullptr};
        OM_uint32 minor = 0;
        *major = gss_accept_sec_context(&minor, &context, GSS_C_NO_CREDENTIAL, &in, GSS_C_NO_CHANNEL_BINDINGS, nullptr,
                                        nullptr, &out, nullptr, nullptr, nullptr);
        // Copied first, because the release below frees the library's memory. The reply is empty
        // when this leg produced no token.
        std::vector<uint8_t> reply = bytesOf(out);
        gss_release_buffer(&minor, &out);
        return reply;
    }
    // Stock export: the context is gone afterwards.
    std::string sessionKey()
    {
        // Use this as the last call on an Acceptor: wrapping or verifying afterwards would have no
        // context to work with.
        void* exported = nullptr;
        OM_uint32 minor = 0;
        EXPECT_EQ(gss_krb5_export_lucid_sec_context(&minor, &context, 1, &exported), GSS_S_COMPLETE);
        auto* lucid = static_cast<gss_krb5_lucid_context_v1_t*>(exported);
        // Protocol 0 is the RFC 1964 form with a single context key. In the newer form the
        // acceptor's subkey takes precedence when there is one, and the context key is used
        // otherwise.
        const gss_krb5_lucid_key_t& key = lucid->protocol == 0 ? lucid->rfc1964_kd.ctx_key
                                          : lucid->cfx_kd.have_acceptor_subkey ? lucid->cfx_kd.acceptor_subkey
                                                                               : lucid->cfx_kd.ctx_key;
        // key refers into the exported structure, so the bytes are copied before that is freed.
        std::string bytes(static_cast<const char*>(key.data), key.length);
        gss_krb5_free_lucid_sec_context(&minor, lucid);
        return bytes;
    }
    // conf selects encryption; with false the message is only integrity protected. The result is
    // one contiguous token, also on a DCE-style context.
    std::vector<uint8_t> wrap(const std::string& message, bool conf)
    {
        gss_buffer_desc in{message.size(), const_cast<char*>(message.data())};
        gss_buffer_desc out{0, nullptr};
        OM_uint32 minor = 0;
        EXPECT_EQ(gss_wrap(&minor, context, conf ? 1 : 0, GSS_C_QOP_DEFAULT, &in, nullptr, &out), GSS_S_COMPLETE);
        std::vector<uint8_t> token = bytesOf(out);
        gss_release_buffer(&minor, &out);
        return token;
    }
    // The message, or "" with *ok false.
    std::string unwrap(const std::vector<uint8_t>& token, bool* ok)
    {
        gss_buffer_desc in{token.size(), const_cast<uint8_t*>(token.data())};
        gss_buffer_desc out{0, nullptr};
        OM_uint32 minor = 0;
        *ok = gss_unwrap(&minor, context, &in, &out, nullptr, nullptr) == GSS_S_COMPLETE;
        // A failed unwrap leaves value null and length 0. The substitute "" keeps the string
        // constructor from receiving a null pointer.
        std::string message(static_cast<const char*>(out.value) ? static_cast<const char*>(out.value) : "", out.length);
        gss_release_buffer(&minor, &out);
        return message;
    }
    std::vector<uint8_t> mic(const std::string& message)
    {
        gss_buffer_desc in{message.size(), const_cast<char*>(message.data())};
        gss_buffer_desc out{0, nullptr};
        OM_uint32 minor = 0;
        EXPECT_EQ(gss_get_mic(&minor, context, GSS_C_QOP_DEFAULT, &in, &out), GSS_S_COMPLETE);
        std::vector<uint8_t> token = bytesOf(out);
        gss_release_buffer(&minor, &out);
        return token;
    }
    // Reports the result rather than expecting success, so the caller decides what a refusal
    // means.
    bool verify(const std::string& message, const NetBuf& mic)
    {
        gss_buffer_desc in{message.size(), const_cast<char*>(message.data())};
        gss_buffer_desc token{mic.size(), mic.start()};
        OM_uint32 minor = 0;
        return gss_verify_mic(&minor, context, &in, &token, nullptr) == GSS_S_COMPLETE;
    }
};

// Holds what is expensive to set up, the KDC service and the kerberos fixture with its keytabs,
// once for the suite. Each test then runs its body through inLab, which gives it a fresh sandbox,
// ticket cache and audit trail.
class GssKerberosPeer : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_kdc = std::make_unique<Lab::Service>(lab(), "mitkdc");
        s_fixture = std::make_unique<Lab>(lab().kerberosFixture());
    }
    static void TearDownTestSuite()
    {
        s_kdc.reset();
        s_fixture.reset();
    }
    static std::unique_ptr<Lab::Service> s_kdc;
    static std::unique_ptr<Lab> s_fixture;

    // Two tests initialize this by position, as in {keytab, true, "arcfour-hmac-md5"}, so a field
    // inserted or moved changes their meaning without a compile error if the types still fit.
    struct Setup {
        std::string acceptorKeytab;  // "" for the slapd keytab
        bool fill = true;            // labuser's TGT into kCache
        std::string enctypes;        // "agentrix.krb5.tkt.encryption.types" when given
        bool domain = false;         // the lab's DC and realm in place of the MIT KDC's
    };

    // body runs in a sandbox with the locate module bound, labuser's TGT
    // in the cache and the audit records in a file of its own.
    void inLab(const std::function<void(AuditTestEnv&)>& body) { inLab(Setup{}, body); }
    void inLab(const Setup& setup, const std::function<void(AuditTestEnv&)>& body)
    {
        // Password, user name, configuration and keytab path are all worked out before the sandbox
        // body starts; the body only captures them.
        const std::string password =
            Lab::readSecret(setup.domain ? lab().userPasswordFile() : lab().mitUserPasswordFile()).str();
        const std::string user = "labuser@" + (setup.domain ? lab().realm() : lab().mitRealm());
        std::string conf = kConf;
        // 11 is the length of "MITLAB.TEST". Only the first occurrence is replaced, which is the
        // default_realm value.
        if (setup.domain)
            conf.replace(conf.find("MITLAB.TEST"), 11, lab().realm());
        const std::string keytab =
            setup.acceptorKeytab.empty() ? lab().dir() + "/mitkdc/slapd.keytab" : setup.acceptorKeytab;
        Sandbox sb;
        sb.locateModule().seed("/etc/krb5.conf", conf);
        sb.run([&] {
            // Must exist before fillUserCache and live through the body: both the first TGT and
            // the service tickets are located through it. Both realms are entered whichever one
            // the test uses.
            vexo::test::TableDcLookup table;
            table.add("mitlab.test", 2, lab().mitKdcIp(), 88);
            table.add(lab().domain(), 2, lab().dcIp(), 88);
            ::setenv("KRB5_CONFIG", "/etc/krb5.conf", 1);
            ::unsetenv("KRB5CCNAME");
            // Valid for the whole process. Every Acceptor made in the body passes no credential
            // and so takes its keys from this keytab.
            krb5_gss_register_acceptor_identity(keytab.c_str());
            if (setup.fill)
                fillUserCache(user, password);
            // Created after the cache is filled and kept alive for the body only. With an
            // encryption type list the exception log is not raised to DEBUG, so a test that looks
            // for logged exceptions has to leave enctypes empty.
            if (setup.enctypes.empty()) {
                AuditTestEnv audit({{"log.smb.util.kerberos", "DEBUG"}, {"log.util.except", "DEBUG"}});
                body(audit);
            } else {
                AuditTestEnv audit(
                    {{"log.smb.util.kerberos", "DEBUG"}, {"agentrix.krb5.tkt.encryption.types", setup.enctypes}});
                body(audit);
            }
        });
    }
};
std::unique_ptr<Lab::Service> GssKerberosPeer::s_kdc;
std::unique_ptr<Lab> GssKerberosPeer::s_fixture;

// Establishes with the acceptor: the number of our steps.
int establishSteps(GSSKerberos& gss, Acceptor& acceptor, unsigned flags, AuditTestEnv& audit)
{
    // Runs our side and the acceptor alternately: our token, the acceptor's reply, our second call
    // on that reply. A return of 1 from initSecurityContext means another leg is expected, 0 that
    // our side is finished.
    NetBuf out;
    int steps = 1;
    // Counted relative to the start, since one audit trail may already hold records of earlier
    // establishments.
    const size_t before = audit.records().size();
    EXPECT_EQ(gss.initSecurityContext(nullptr, 0, out, flags), 1);
    EXPECT_GT(out.size(), 0u);
    EXPECT_EQ(audit.records().size(), before);  // nothing for a continuing step
    OM_uint32 major = 0;
    std::vector<uint8_t> reply = acceptor.step(out, &major);
    EXPECT_FALSE(GSS_ERROR(major));
    NetBuf next;
    ++steps;
    // The same flags go into both calls. The audit record is checked by the callers after this
    // step, as the first one must not have written any.
    EXPECT_EQ(gss.initSecurityContext(reply.data(), static_cast<int>(reply.size()), next, flags), 0);
    // In DCE style the acceptor is not done after its reply and needs the token in next. Without
    // that style it completed above, and next is not sent.
    if (major == GSS_S_CONTINUE_NEEDED) {  // DCE style: the third leg
        acceptor.step(next, &major);
        EXPECT_EQ(major, GSS_S_COMPLETE);
    }
    return steps;
}

TEST_F(GssKerberosPeer, EstablishesAuditsAndProtectsBothWays)
{
    inLab([](AuditTestEnv& audit) {
        // Integrity (0x20) is in all four; confidentiality (0x10) and DCE style (0x1000) are each
        // tried off and on, which covers their combinations.
        const unsigned cases[] = {0x20, 0x30, 0x1020, 0x1030};
        for (unsigned flags : cases) {
            SCOPED_TRACE(flags);
            GSSKerberos gss(kTarget, 1);
            EXPECT_EQ(gss.initCredentials(kCache, nullptr), kCache);
            EXPECT_EQ(gss.credential().principal(), "labuser@MITLAB.TEST");
            Acceptor acceptor;
            // The loop shares one audit trail, so each round expects exactly one record more than
            // it found: the second round starts with 1 and must end with 2.
            const size_t before = audit.records().size();
            EXPECT_EQ(establishSteps(gss, acceptor, flags, audit), 2);
            EXPECT_STREQ(gss.getTargetName(), kCanonical);
            // The context may add the bits of 0x0e by itself but nothing else. For flags 0x20 the
            // allowed set is 0x2e, so a confidentiality bit (0x10) that was not asked for fails
            // the check.
            const unsigned wanted = flags | 0x0e;
            EXPECT_EQ(gss.getFlags() & ~wanted, 0u);
            EXPECT_TRUE(gss.getFlags() & 0x20);
            const auto records = audit.records();
            ASSERT_EQ(records.size(), before + 1);
            // The newest record is the one for this round; it must name the user and, as the
            // server, the principal with its realm.
            const std::string& record = records.back();
            EXPECT_NE(record.find("|Vorantis Suite|Trusted Path|1.0|2700|Trusted path granted|5|"
                                  "user=labuser@MITLAB.TEST"),
                      std::string::npos)
                << record;
            EXPECT_NE(record.find(std::string("status=GRANTED server=") + kCanonical), std::string::npos) << record;

            // MIC both ways; one flipped byte is refused.
            const std::string message = "a message of " + std::to_string(flags);
            // Points into message, which has to stay alive and unchanged for every MIC and wrap
            // call of this round.
            const auto* m = reinterpret_cast<const unsigned char*>(message.data());
            NetBuf mic;
            gss.getMIC(m, static_cast<int>(message.size()), mic);
            EXPECT_TRUE(acceptor.verify(message, mic));
            std::vector<uint8_t> theirs = acceptor.mic(message);
            gss.verifyMIC(m, static_cast<int>(message.size()), theirs.data(), static_cast<int>(theirs.size()));
            // Changes one bit in the last byte, so length and framing stay right and only the
            // checksum comparison can refuse it. The same bytes verified just before, which rules
            // out other reasons.
            theirs[theirs.size() - 1] ^= 1;
            try {
                gss.verifyMIC(m, static_cast<int>(message.size()), theirs.data(), static_cast<int>(theirs.size()));
                ADD_FAILURE() << "a flipped MIC verified";
            } catch (const KerberosException& e) {
                EXPECT_STREQ(e.what(), "verifyMIC failed");
                EXPECT_NE(e.rc(), 0);
            }

            // Wrap both ways, with the DCE-style split and join.
            const bool conf = flags & 0x10;
            // DCE style splits the protected message: wrapped holds the header and its linked
            // buffer the data. The two branches below handle that form and the plain contiguous
            // one.
            const bool dce = flags & 0x1000;
            NetBuf wrapped;
            gss.wrap(m, static_cast<int>(message.size()), wrapped);
            std::vector<uint8_t> token = bytesOf(wrapped);
            if (dce) {
                ASSERT_NE(wrapped.linked(), nullptr);
                EXPECT_TRUE(wrapped.ownsLinked());
                // The header length does not depend on the message, only on whether it is
                // encrypted. The receiving direction below cuts the acceptor's token at the same
                // 76 or 28 bytes.
                EXPECT_EQ(wrapped.size(), conf ? 76u : 28u);
                NetBuf joined;
                // The stock gss_unwrap takes a single buffer, so header and linked data are put
                // back together first. The flag is false here and true for the RFC 1964 tokens of
                // the arcfour test.
                vexo::joinDceWrapToken(wrapped, gss.defWrapHdrSize(), false, joined);
                token = bytesOf(joined);
            } else {
                EXPECT_EQ(wrapped.linked(), nullptr);
            }
            bool ok = false;
            EXPECT_EQ(acceptor.unwrap(token, &ok), message);
            EXPECT_TRUE(ok);

            const std::vector<uint8_t> back = acceptor.wrap(message, conf);
            NetBuf plain;
            if (dce) {
                // The acceptor's token arrives in one piece and is cut by hand into the header and
                // linked data that a DCE peer would deliver. With confidentiality, bytes 0 to 75
                // form the header and the rest, from offset 76, the data.
                const size_t h = conf ? 76 : 28;
                NetBuf header;
                header.putData(back.data(), h);
                auto data = std::make_unique<NetBuf>();
                data->putData(back.data() + h, back.size() - h);
                // release() ends the unique_ptr's ownership, so the next line has to hand the
                // buffer to header; otherwise nobody would own it.
                header.link(data.release());
                header.setOwnsLinked(true);
                gss.unwrap(header, plain);
            } else {
                gss.unwrap(back.data(), static_cast<int>(back.size()), plain);
            }
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(plain.start()), plain.size()), message);

            // The session key is the acceptor's (stock export ends its context).
            EXPECT_EQ(gss.getCryptoKey(), acceptor.sessionKey());
        }
        // Looked up after the loop: at least one line is enough, as the rounds all use the same
        // target.
        EXPECT_FALSE(audit.logMatching(std::string("Target service name updated from ") + kTarget + " to " +
                                       kCanonical + " ")
                         .empty());
    });
}

// A service the domain does not know.
TEST_F(GssKerberosPeer, UnknownServiceIsDeniedAndAudited)
{
    Setup setup;
    setup.domain = true;
    inLab(setup, [](AuditTestEnv& audit) {
        const std::string target = "HTTP/nosuch." + lab().domain();
        // Level 0 never reaches the KDC.
        GSSKerberos idle(target.c_str(), 0);
        // The same cache and service as for the second object, so the different outcome comes from
        // the level alone.
        idle.initCredentials(kCache, nullptr);
        NetBuf kept;
        // Existing content shows that the call leaves the output alone: the three bytes of "abc"
        // must still be there, with the cursor after them.
        kept.putData("abc", 3);
        EXPECT_EQ(idle.initSecurityContext(nullptr, 0, kept, 0x30), 0);
        EXPECT_EQ(kept.cursorOffset(), 3u);
        EXPECT_EQ(kept.size(), 3u);
        EXPECT_TRUE(audit.records().empty());

        GSSKerberos gss(target.c_str(), 1);
        gss.initCredentials(kCache, nullptr);
        NetBuf out;
        // Carries the code out of the catch block for the checks below. If nothing is thrown it
        // stays 0 and the comparison fails as well.
        int code = 0;
        try {
            gss.initSecurityContext(nullptr, 0, out, 0);
            ADD_FAILURE() << "an unknown service established";
        } catch (const KerberosException& e) {
            EXPECT_STREQ(e.what(), "initSecurityContext - gss_init_sec_context failed");
            code = e.rc();
        }
        EXPECT_EQ(code, static_cast<int>(KRB5KDC_ERR_S_PRINCIPAL_UNKNOWN));
        // The expected reason is the library's text for the code, fetched through a context of its
        // own. It has to be copied into reason before the message and the context are freed.
        krb5_context context = nullptr;
        ASSERT_EQ(krb5_init_context(&context), 0);
        const char* text = krb5_get_error_message(context, code);
        const std::string reason = text;
        krb5_free_error_message(context, text);
        krb5_free_context(context);
        const auto records = audit.records();
        // One record in total: the level 0 object left none, and the denial is written once
        // although the call ended in an exception.
        ASSERT_EQ(records.size(), 1u);
        EXPECT_NE(records[0].find("|2701|Trusted path denied|5|user=labuser@" + lab().realm()), std::string::npos)
            << records[0];
        // The target was given without a realm, but the record shows it with the domain's realm
        // appended, followed by the library's reason.
        EXPECT_NE(records[0].find("status=DENIED server=" + target + "@" + lab().realm() + " reason=" + reason),
                  std::string::npos)
            << records[0];
        // A refused establishment must not leave any requested or negotiated protection visible.
        EXPECT_EQ(gss.getFlags(), 0u);
    });
}

// The domain's GSS service (gsssvc, HTTP/gss.<domain>) with labuser's TGT
// from the lab's DC: two steps, one audit record, the acceptor's key.
TEST_F(GssKerberosPeer, DomainServiceEstablishesInTwoSteps)
{
    Setup setup;
    // The keytab has to belong to the service named by target below, or the acceptor could not
    // decrypt the ticket.
    setup.acceptorKeytab = s_fixture->gssKeytab();
    setup.domain = true;
    inLab(setup, [](AuditTestEnv& audit) {
        const std::string target = "HTTP/gss." + lab().domain();
        const std::string canonical = s_fixture->gssPrincipal();
        GSSKerberos gss(target.c_str(), 1);
        EXPECT_EQ(gss.initCredentials(kCache, nullptr), kCache);
        Acceptor acceptor;
        // Without the DCE bit the acceptor is complete after one token, so there is no third leg.
        EXPECT_EQ(establishSteps(gss, acceptor, 0x20, audit), 2);
        EXPECT_EQ(gss.getTargetName(), canonical);
        const auto records = audit.records();
        // establishSteps has checked that the first step wrote nothing, so this single record came
        // with the second one.
        ASSERT_EQ(records.size(), 1u);
        EXPECT_NE(records[0].find("|2700|Trusted path granted|5|user=labuser@" + lab().realm()), std::string::npos)
            << records[0];
        EXPECT_NE(records[0].find("status=GRANTED server=" + canonical), std::string::npos) << records[0];
        EXPECT_FALSE(audit.logMatching("Target service name updated from " + target + " to " + canonical + " ").empty());
        EXPECT_EQ(gss.getCryptoKey(), acceptor.sessionKey());
    });
}

// The session key restricted to arcfour (the service has arcfour keys
// only; the KDC would otherwise pick AES): RFC 1964 tokens, DCE-style
// headers of 45 and 37 bytes.
TEST_F(GssKerberosPeer, Rc4SessionKeyWrapsDceStyle)
{
    // domain keeps its default of false, so the TGT comes from the MIT KDC although the acceptor's
    // keytab is the fixture's.
    const Setup setup{s_fixture->rc4onlyKeytab(), true, "arcfour-hmac-md5"};
    inLab(setup, [](AuditTestEnv&) {
        const std::string target = s_fixture->rc4onlyPrincipal();
        for (unsigned flags : {0x1030u, 0x1020u}) {
            SCOPED_TRACE(flags);
            GSSKerberos gss(target.c_str(), 1);
            gss.initCredentials(kCache, nullptr);
            Acceptor acceptor;
            NetBuf out;
            // The legs are written out with ASSERT instead of calling establishSteps, whose EXPECT
            // checks would let the wrap tests run on a context that was never established.
            ASSERT_EQ(gss.initSecurityContext(nullptr, 0, out, flags), 1);
            OM_uint32 major = 0;
            std::vector<uint8_t> reply = acceptor.step(out, &major);
            ASSERT_FALSE(GSS_ERROR(major));
            NetBuf next;
            ASSERT_EQ(gss.initSecurityContext(reply.data(), static_cast<int>(reply.size()), next, flags), 0);
            if (major == GSS_S_CONTINUE_NEEDED) {
                acceptor.step(next, &major);
                ASSERT_EQ(major, GSS_S_COMPLETE);
            }
            const bool conf = flags & 0x10;
            // The size follows from the confidentiality bit alone; defWrapHdrSize() must report it
            // before anything has been wrapped.
            const uint8_t header = conf ? 45 : 37;
            EXPECT_EQ(gss.defWrapHdrSize(), header);
            // A DER length fits one octet only up to 127. The 10-byte message stays below that
            // with its header, while 3000 needs three octets, so joining has to cope with both
            // forms.
            for (size_t length : {size_t{10}, size_t{3000}}) {
                SCOPED_TRACE(length);
                std::string message(length, '\0');
                // A repeating alphabet rather than one constant byte, so that shifted or swapped
                // data shows up in the comparison.
                for (size_t i = 0; i < length; ++i)
                    message[i] = static_cast<char>('a' + i % 26);
                NetBuf wrapped;
                gss.wrap(reinterpret_cast<const unsigned char*>(message.data()), static_cast<int>(length), wrapped);
                ASSERT_NE(wrapped.linked(), nullptr);
                EXPECT_TRUE(wrapped.ownsLinked());
                ASSERT_EQ(wrapped.size(), header);
                // The length octet counts only the header bytes that follow tag and length, not
                // the linked data: 45 gives 43, and 37 gives 35.
                EXPECT_EQ(wrapped.start()[1], header - 2);
                NetBuf joined;
                vexo::joinDceWrapToken(wrapped, gss.defWrapHdrSize(), true, joined);
                bool ok = false;
                EXPECT_EQ(acceptor.unwrap(bytesOf(joined), &ok), message);
                EXPECT_TRUE(ok);
            }
            // The acceptor's RFC 1964 token, split as a DCE peer sends it:
            // the header re-encoded as tag, d - 2 and the bytes after the
            // token's own length field.
            const std::string message = "from the acceptor";
            const std::vector<uint8_t> back = acceptor.wrap(message, conf);
            ASSERT_EQ(back[0], 0x60);
            // Below 0x80 the first octet is the length itself. Otherwise its low seven bits say
            // how many octets follow: 0x81 makes 2 in all, 0x82 makes 3.
            const size_t lengthOctets = back[1] < 0x80 ? 1 : 1 + (back[1] & 0x7f);
            NetBuf split;
            split.putUint8(0x60);
            split.putUint8(static_cast<uint8_t>(header - 2));
            // Starts behind the tag and the token's own length field. With a 45-byte header and
            // one length octet that is 43 bytes from offset 2.
            split.putData(back.data() + 1 + lengthOctets, header - 2);
            auto data = std::make_unique<NetBuf>();
            // The data begins after what went into the header: 1 + 1 + 43 = 45 with one length
            // octet, 46 with two. Using header itself as the offset would be right only for the
            // one-octet form.
            const size_t used = 1 + lengthOctets + header - 2;
            data->putData(back.data() + used, back.size() - used);
            split.link(data.release());
            split.setOwnsLinked(true);
            NetBuf plain;
            // unwrap gets the header buffer and reaches the data through its link, just as it does
            // for the AES tokens.
            gss.unwrap(split, plain);
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(plain.start()), plain.size()), message);
            // An RFC 1964 lucid context; the key is the acceptor's.
            EXPECT_EQ(gss.getCryptoKey(), acceptor.sessionKey());
        }
    });
}

// An empty cache file is refused with the library's code. No cache for this
// uid: initCredentials returns "" and the library's default credential
// (here from a client keytab) establishes; the audit trail refuses an event
// without a user and records nothing. SMB-style flags (no integrity):
// nothing from the peer counts as checked.
TEST_F(GssKerberosPeer, DefaultCredentialEstablishes)
{
    // The cache is not filled, so no TGT of labuser can be picked up by accident; the keytab stays
    // the slapd one.
    const Setup setup{"", false, ""};
    inLab(setup, [](AuditTestEnv& audit) {
        ::setenv("KRB5_CLIENT_KTNAME", s_fixture->rc4onlyKeytab().c_str(), 1);
        ::setenv("KRB5CCNAME", "MEMORY:default-credential", 1);
        GSSKerberos gss(kTarget, 1);
        // An empty cache file: the credential's own exception is logged,
        // its code passed on.
        std::FILE* empty = std::fopen("/tmp/empty.cc", "w");
        // The file has to exist with no content: a missing file would test a different failure.
        ASSERT_NE(empty, nullptr);
        std::fclose(empty);
        try {
            gss.initCredentials("FILE:/tmp/empty.cc", nullptr);
            ADD_FAILURE() << "an empty cache gave a credential";
        } catch (const KerberosException& e) {
            EXPECT_STREQ(e.what(), "gss_acquire_cred() failed");
            EXPECT_NE(e.rc(), 0);
            // The message's own "\n" ends the first line of the record.
            const char logged[] = ": GSSCredential::acquireCred - unable to get principal for given ccache ";
            // The record spans two lines, so its beginning and its code are searched for
            // separately, and each must be found exactly once. The code must equal the one the
            // exception carries.
            EXPECT_EQ(audit.logMatching(logged).size(), 1u);
            EXPECT_EQ(audit.logMatching(" rc: " + std::to_string(e.rc()) + ")").size(), 1u);
        }
        // The same object is used again after the failed attempt, so this also shows that the
        // failure left it usable.
        EXPECT_EQ(gss.initCredentials(nullptr, nullptr), "");
        EXPECT_FALSE(audit.logMatching("Using the default credential").empty());
        Acceptor acceptor;
        // The flags are 0: neither integrity nor confidentiality is asked for, and the checks
        // below depend on both staying off.
        EXPECT_EQ(establishSteps(gss, acceptor, 0, audit), 2);
        EXPECT_STREQ(gss.getTargetName(), kCanonical);
        // 0x30 covers the integrity bit (0x20) and the confidentiality bit (0x10); other flags may
        // be set.
        EXPECT_EQ(gss.getFlags() & 0x30, 0u);
        EXPECT_TRUE(audit.records().empty());

        const std::string message = "unprotected";
        const auto* m = reinterpret_cast<const unsigned char*>(message.data());
        NetBuf mic;
        gss.getMIC(m, static_cast<int>(message.size()), mic);
        // Producing a MIC without integrity is no error and just yields an empty buffer, while
        // checking one from the peer throws, as shown below.
        EXPECT_EQ(mic.size(), 0u);  // appends nothing
        // Both are genuine tokens of the established acceptor, so a refusal is due to the missing
        // flags and not to damaged data.
        const std::vector<uint8_t> theirs = acceptor.mic(message);
        const std::vector<uint8_t> wrapped = acceptor.wrap(message, false);
        // Expects an exception with exactly this text and the code -1, which tells the class's own
        // refusal from a library failure and its code. A call that returns normally counts as a
        // test failure.
        const auto refused = [](const std::function<void()>& call, const char* text) {
            try {
                call();
                ADD_FAILURE() << "accepted: " << text;
            } catch (const KerberosException& e) {
                EXPECT_STREQ(e.what(), text);
                EXPECT_EQ(e.rc(), -1);
            }
        };
        const int size = static_cast<int>(message.size());
        refused([&] { gss.verifyMIC(m, size, theirs.data(), static_cast<int>(theirs.size())); },
                "GSSKerberos::verifyMIC: Integrity flags is not enabled.");
        NetBuf plain;
        refused([&] { gss.unwrap(wrapped.data(), static_cast<int>(wrapped.size()), plain); },
                "GSSKerberos::unwrap: Neither confidentiality nor integrity flags are enabled.");
        // The key is available although no protection was negotiated. This comes last because
        // sessionKey() ends the acceptor's context.
        EXPECT_EQ(gss.getCryptoKey(), acceptor.sessionKey());
        ::unsetenv("KRB5_CLIENT_KTNAME");
    });
}

// What a python3 script prints for the token, handed over in a file
// (sys.argv[1]).
std::string python(const char* script, const unsigned char* token, size_t length)
{
    // An array and not a pointer to a literal, because mkstemp writes the final name over the X
    // characters.
    char path[] = "/tmp/gsskerberos-token-XXXXXX";
    const int fd = ::mkstemp(path);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::write(fd, token, length), static_cast<ssize_t>(length));
    ::close(fd);
    // The script stands between single quotes in a shell command, so it may use double quotes but
    // must not contain a single one. Standard error is merged into the output, so a Python
    // traceback appears in the failure message.
    const std::string command = std::string("/usr/bin/python3 -c '") + script + "' " + path + " 2>&1";
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    char chunk[1024];
    // fgets returns at most 1023 characters at a time, so long hex lines arrive in pieces and are
    // put together here.
    while (pipe != nullptr && std::fgets(chunk, sizeof chunk, pipe) != nullptr)
        out += chunk;
    if (pipe != nullptr) {
        // A non-zero exit of the script fails the test even where the caller would not look at the
        // output.
        EXPECT_EQ(::pclose(pipe), 0) << out;
    }
    ::unlink(path);
    return out;
}

// pvno, msg-type and sname of an AP-REQ as python3-impacket reads them.
const char kReadApReq[] =
    "\nimport sys\n"
    "from pyasn1.codec.der import decoder\n"
    "from impacket.krb5.asn1 import AP_REQ\n"
    "r = decoder.decode(open(sys.argv[1], \"rb\").read(), asn1Spec=AP_REQ())[0]\n"
    "s = r[\"ticket\"][\"sname\"][\"name-string\"]\n"
    "print(int(r[\"pvno\"]), int(r[\"msg-type\"]), \"/\".join(str(x) for x in s))\n";

// The responseToken of a NegTokenResp as python3-impacket reads it, in hex.
const char kReadResponseToken[] =
    "\nimport sys\n"
    "from impacket.spnego import SPNEGO_NegTokenResp\n"
    "print(SPNEGO_NegTokenResp(open(sys.argv[1], \"rb\").read())[\"ResponseToken\"].hex())\n";

// The OBJECT values openssl asn1parse lists, in its order.
std::vector<std::string> opensslObjects(const unsigned char* der, size_t length)
{
    char path[] = "/tmp/gsskerberos-der-XXXXXX";
    const int fd = ::mkstemp(path);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::write(fd, der, length), static_cast<ssize_t>(length));
    ::close(fd);
    // Stays in the order of the listing, which follows the encoding; the caller depends on that to
    // find the first offered mechanism.
    std::vector<std::string> objects;
    FILE* pipe = ::popen((std::string("openssl asn1parse -inform DER -in ") + path + " 2>&1").c_str(), "r");
    char line[1024];
    while (pipe != nullptr && std::fgets(line, sizeof line, pipe) != nullptr) {
        // "    4:d=1  hl=2 l=   6 prim: OBJECT            :1.3.6.1.5.5.2"
        const std::string text = line;
        const auto kind = text.find("prim: OBJECT");
        // "prim:" has a colon of its own at offset 4 of the match, so the search starts at offset
        // 5 and finds the one before the value. If the line has no match, colon also becomes npos
        // and the line is skipped.
        const auto colon = kind == std::string::npos ? kind : text.find(':', kind + 5);
        if (colon == std::string::npos)
            continue;
        std::string value = text.substr(colon + 1);
        // Removes the newline fgets keeps, so the sample line above yields "1.3.6.1.5.5.2" and can
        // be compared directly.
        while (!value.empty() && (value.back() == '\n' || value.back() == ' '))
            value.pop_back();
        objects.push_back(value);
    }
    if (pipe != nullptr) {
        EXPECT_EQ(::pclose(pipe), 0);
    }
    ::unlink(path);
    return objects;
}

// The contents octets of a dotted OID (arcs below 2^28).
std::string oidContents(const std::string& dotted)
{
    // Needs digits and dots: stoul throws on a name, and at() throws when there are fewer than two
    // arcs.
    std::vector<unsigned long> arcs;
    std::istringstream in(dotted);
    for (std::string arc; std::getline(in, arc, '.');)
        arcs.push_back(std::stoul(arc));
    // The first two arcs share one octet: 1.3 becomes 1 * 40 + 3 = 43, or 0x2b.
    std::string out(1, static_cast<char>(arcs.at(0) * 40 + arcs.at(1)));
    for (size_t i = 2; i < arcs.size(); ++i) {
        // Base 128, most significant group first, with the top bit set on every octet but the
        // last. The loop therefore inserts at the front: 840 gives 0x48 and then 0x86 before it,
        // so the result is 86 48. An arc below 128 is a single octet.
        std::string septets(1, static_cast<char>(arcs[i] & 0x7f));
        for (unsigned long v = arcs[i] >> 7; v != 0; v >>= 7)
            septets.insert(septets.begin(), static_cast<char>(0x80 | (v & 0x7f)));
        out += septets;
    }
    return out;
}

// Lower case without separators, the form Python's bytes.hex() prints, so the two can be compared
// as text: 0x6e becomes "6e".
std::string hex(const unsigned char* p, size_t length)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < length; ++i) {
        out += digits[p[i] >> 4];
        out += digits[p[i] & 0xf];
    }
    return out;
}

// krb5_rd_req's result for an AP-REQ with the given keytab.
krb5_error_code readRequest(const unsigned char* token, int length, const std::string& keytabPath)
{
    // -1 means that not even a context could be made. Everything else is a library code, with 0
    // for a request that the keytab's keys decrypt and that passes the library's checks.
    krb5_context context = nullptr;
    if (krb5_init_context(&context) != 0)
        return -1;
    krb5_keytab keytab = nullptr;
    krb5_error_code rc = krb5_kt_resolve(context, keytabPath.c_str(), &keytab);
    krb5_auth_context auth = nullptr;
    krb5_ticket* ticket = nullptr;
    if (rc == 0) {
        krb5_data data{KV5M_DATA, static_cast<unsigned int>(length),
                       reinterpret_cast<char*>(const_cast<unsigned char*>(token))};
        // No server principal is given, so any matching entry of the keytab will do. auth is null
        // on entry and is created by the call, which is why it is freed here.
        rc = krb5_rd_req(context, &auth, &data, nullptr, keytab, nullptr, &ticket);
    }
    // Each object is freed only if it was made, as a failed keytab lookup skips the request. The
    // context goes last because the other calls still need it.
    if (ticket != nullptr)
        krb5_free_ticket(context, ticket);
    if (auth != nullptr)
        krb5_auth_con_free(context, auth);
    if (keytab != nullptr)
        krb5_kt_close(context, keytab);
    krb5_free_context(context);
    return rc;
}

// MIT's own SPNEGO initiator for the domain's GSS service and the stock
// acceptor with its keytab: the AP-REQ inside the NegTokenInit, the AP-REP
// inside the acceptor's NegTokenResp.
TEST_F(GssKerberosPeer, StockSpnegoTokensDecode)
{
    Setup setup;
    setup.acceptorKeytab = s_fixture->gssKeytab();
    setup.domain = true;
    inLab(setup, [](AuditTestEnv&) {
        ::setenv("KRB5CCNAME", kCache, 1);  // stock's default credential
        ::setenv("KRB5RCACHETYPE", "none", 1);  // krb5_rd_req and the acceptor read one token
        const std::string canonical = s_fixture->gssPrincipal();
        static gss_OID_desc spnegoOid = {6, const_cast<char*>("\x2b\x06\x01\x05\x05\x02")};
        gss_buffer_desc nameText{canonical.size(), const_cast<char*>(canonical.data())};
        gss_name_t target = GSS_C_NO_NAME;
        OM_uint32 minor = 0;
        // canonical is a Kerberos principal with slash and realm, so it is imported under that
        // name type and not as service@host.
        ASSERT_EQ(gss_import_name(&minor, &nameText, const_cast<gss_OID>(GSS_KRB5_NT_PRINCIPAL_NAME), &target),
                  GSS_S_COMPLETE);
        gss_ctx_id_t context = GSS_C_NO_CONTEXT;
        // Attached for the SPNEGO OID, the mechanism the establishment below uses; the krb5.conf
        // names no KDC that could stand in for the locator.
        ASSERT_EQ(gss_init_server_locator(&minor, &context, &spnegoOid, krb5_dc_locator_callback), GSS_S_COMPLETE);
        gss_buffer_desc init{0, nullptr};
        const OM_uint32 major =
            vx_gss_init_sec_context(&minor, GSS_C_NO_CREDENTIAL, &context, target, &spnegoOid, GSS_C_MUTUAL_FLAG, 0,
                                    GSS_C_NO_CHANNEL_BINDINGS, GSS_C_NO_BUFFER, nullptr, &init, nullptr, nullptr,
                                    kCache);
        // Mutual authentication was requested, so the initiator must still be waiting for the
        // AP-REP.
        ASSERT_EQ(major, GSS_S_CONTINUE_NEEDED) << minor;
        const auto* bytes = static_cast<const unsigned char*>(init.value);
        const int len = static_cast<int>(init.length);

        int apReqLen = 0;
        const unsigned char* apReq = nullptr;
        // apReq points into the initiator's token and is no copy, as the range check below
        // confirms. init must therefore not be released before the last use of apReq.
        vexo::spnegoUnWrap(len, bytes, &apReqLen, &apReq, 1);
        ASSERT_NE(apReq, nullptr);
        EXPECT_TRUE(apReq >= bytes && apReq + apReqLen <= bytes + len);
        // Application class, constructed, tag 14: 0x60 + 14 = 0x6e. For this first token the GSS
        // framing has been removed, whereas the acceptor's response further down still carries it.
        EXPECT_EQ(apReq[0], 0x6e);  // [APPLICATION 14] AP-REQ
        EXPECT_EQ(python(kReadApReq, apReq, static_cast<size_t>(apReqLen)),
                  "5 14 HTTP/gss." + lab().domain() + "\n");
        // Decoding alone would not show that the slice is complete; here the ticket is decrypted
        // with the service's key.
        EXPECT_EQ(readRequest(apReq, apReqLen, s_fixture->gssKeytab()), 0);

        // NTLMSSP only: refused with the type of the first offered mechanism,
        // the first OID after SPNEGO's own in openssl's listing.
        const std::vector<std::string> objects = opensslObjects(bytes, init.length);
        ASSERT_GE(objects.size(), 2u);
        EXPECT_EQ(objects[0], "1.3.6.1.5.5.2");
        std::string first = oidContents(objects[1]);
        // Refers to the bytes of first, which therefore has to outlive the lookup and may not be
        // const.
        berval firstOid{static_cast<ber_len_t>(first.size()), first.data()};
        // OID_UNKNOWN is the fallback for an OID without a mapping. The check after it makes sure
        // the expected message below names a real type.
        const int firstType = vexo::mapOID2OID_type(&firstOid, vexo::OID_UNKNOWN);
        EXPECT_NE(firstType, vexo::OID_UNKNOWN) << objects[1];
        try {
            int otherLen = 0;
            const unsigned char* other = nullptr;
            // Same token as before; only the last argument differs, 1 having selected Kerberos
            // above.
            vexo::spnegoUnWrap(len, bytes, &otherLen, &other, 2);
            ADD_FAILURE() << "NTLMSSP accepted from a Kerberos initiator";
        } catch (const VEXOException& e) {
            EXPECT_EQ(std::string(e.what()),
                      "spnegoUnWrap: unexpected MechType[" + std::to_string(firstType) + "] returned");
            EXPECT_EQ(e.rc(), 1002);
        }

        NetBuf in;
        in.putData(bytes, init.length);
        Acceptor acceptor;
        OM_uint32 accepted = 0;
        // The acceptor completes in this one step, as the initiator's first token already carries
        // the AP-REQ. Its reply must then hold the AP-REP for the initiator.
        const std::vector<uint8_t> resp = acceptor.step(in, &accepted);
        EXPECT_EQ(accepted, GSS_S_COMPLETE);
        int apRepLen = 0;
        const unsigned char* apRep = nullptr;
        // Again a slice of the input, this time of resp, which has to stay alive for the
        // comparisons that follow.
        vexo::spnegoUnWrap(static_cast<int>(resp.size()), resp.data(), &apRepLen, &apRep, 1);
        ASSERT_NE(apRep, nullptr);
        EXPECT_TRUE(apRep >= resp.data() && apRep + apRepLen <= resp.data() + resp.size());
        // The responseToken impacket reads: the Kerberos GSS framing around an AP-REP.
        EXPECT_EQ(hex(apRep, static_cast<size_t>(apRepLen)) + "\n",
                  python(kReadResponseToken, resp.data(), resp.size()));
        static const uint8_t framing[] = {0x06, 0x09, 0x2a, 0x86, 0x48, 0x86, 0xf7,
                                          0x12, 0x01, 0x02, 0x02, 0x02, 0x00};
        EXPECT_EQ(apRep[0], 0x60);
        // Searched for rather than expected at a fixed offset, because the length field in front
        // of it can take a varying number of octets. std::search returns the end pointer when the
        // bytes are absent.
        EXPECT_NE(std::search(apRep, apRep + apRepLen, framing, framing + sizeof framing), apRep + apRepLen);

        // Frees the memory that bytes and apReq point into, so it comes after the last check that
        // uses them.
        gss_release_buffer(&minor, &init);
        gss_delete_sec_context(&minor, &context, GSS_C_NO_BUFFER);
        gss_release_name(&minor, &target);
    });
}

}  // namespace
