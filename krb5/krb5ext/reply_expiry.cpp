#include "krb5/krb5ext/reply_expiry.h"

#include <cstring>
#include <vector>

#include "krb5/krb5ext/der_reader.h"
#include "krb5/krb5ext/krb5ext.h"

// Exported by libkrb5 without a public declaration.
extern "C" {
krb5_error_code decode_krb5_as_rep(const krb5_data* code, krb5_kdc_rep** rep);
krb5_error_code KRB5_CALLCONV krb5_kdc_rep_decrypt_proc(krb5_context context, const krb5_keyblock* key,
                                                        krb5_const_pointer decryptarg, krb5_kdc_rep* dec_rep);
void KRB5_CALLCONV krb5_free_kdc_rep(krb5_context context, krb5_kdc_rep* rep);
}

namespace vexo::krb5ext {

namespace {

// The first byte of an AS-REP: [APPLICATION 11].
constexpr unsigned char AS_REP_TAG = 0x6b;

struct KdcRep {
    krb5_context context;
    krb5_kdc_rep* rep = nullptr;
    ~KdcRep()
    {
        if (rep != nullptr) {
            krb5_free_kdc_rep(context, rep);
        }
    }
};

struct Key {
    krb5_context context;
    krb5_keyblock key{};
    ~Key() { krb5_free_keyblock_contents(context, &key); }
};

krb5_data dataOf(const std::string& text)
{
    krb5_data data{};
    data.magic = KV5M_DATA;
    data.data = const_cast<char*>(text.data());
    data.length = static_cast<unsigned int>(text.size());
    return data;
}

// The salts the library may have used, most likely first.
std::vector<std::string> candidateSalts(krb5_context context, krb5_principal client,
                                        const krb5_get_init_creds_opt* options, const krb5_kdc_rep& rep)
{
    std::vector<std::string> salts;
    if (options != nullptr && (options->flags & KRB5_GET_INIT_CREDS_OPT_SALT) != 0 && options->salt != nullptr) {
        salts.emplace_back(options->salt->data, options->salt->length);
    }
    for (krb5_pa_data** pa = rep.padata; pa != nullptr && *pa != nullptr; ++pa) {
        if ((*pa)->pa_type != PA_ETYPE_INFO2_TYPE) {
            continue;
        }
        std::vector<EtypeInfoEntry> entries;
        if (decodeEtypeInfo2((*pa)->contents, (*pa)->length, entries)) {
            for (const EtypeInfoEntry& entry : entries) {
                if (entry.hasSalt && entry.etype == rep.enc_part.enctype) {
                    salts.push_back(entry.salt);
                }
            }
        }
    }
    krb5_data standard{};
    if (krb5_principal2salt(context, client, &standard) == 0) {
        salts.emplace_back(standard.data, standard.length);
        krb5_free_data_contents(context, &standard);
    }
    return salts;
}

bool decrypt(krb5_context context, const char* password, const std::string& salt, krb5_kdc_rep& rep)
{
    krb5_data passwordData{};
    passwordData.magic = KV5M_DATA;
    passwordData.data = const_cast<char*>(password);
    passwordData.length = static_cast<unsigned int>(std::strlen(password));
    krb5_data saltData = dataOf(salt);
    Key key{context};
    if (krb5_c_string_to_key(context, rep.enc_part.enctype, &passwordData, &saltData, &key.key) != 0) {
        return false;
    }
    return krb5_kdc_rep_decrypt_proc(context, &key.key, nullptr, &rep) == 0 && rep.enc_part2 != nullptr;
}

}  // namespace

ReplyCapture::ReplyCapture(krb5_context context) : m_context(context)
{
    krb5_set_kdc_recv_hook(m_context, &ReplyCapture::received, this);
}

ReplyCapture::~ReplyCapture() { krb5_set_kdc_recv_hook(m_context, nullptr, nullptr); }

krb5_error_code KRB5_CALLCONV ReplyCapture::received(krb5_context, void* data, krb5_error_code code,
                                                     const krb5_data*, const krb5_data*, const krb5_data* reply,
                                                     krb5_data** replacement)
{
    auto* capture = static_cast<ReplyCapture*>(data);
    if (replacement != nullptr) {
        *replacement = nullptr;
    }
    if (code == 0 && reply != nullptr && reply->data != nullptr) {
        capture->m_reply.assign(reply->data, reply->length);
    }
    return code;
}

void keepReplyExpiry(krb5_context context, ContextRecord& record, krb5_principal client, const char* password,
                     const krb5_get_init_creds_opt* options, const std::string& reply)
{
    record.expiryKnown = false;
    if (password == nullptr || reply.empty() || static_cast<unsigned char>(reply[0]) != AS_REP_TAG) {
        return;
    }
    krb5_data bytes = dataOf(reply);
    KdcRep rep{context};
    if (decode_krb5_as_rep(&bytes, &rep.rep) != 0 || rep.rep == nullptr) {
        return;
    }
    bool opened = false;
    for (const std::string& salt : candidateSalts(context, client, options, *rep.rep)) {
        if (decrypt(context, password, salt, *rep.rep)) {
            opened = true;
            break;
        }
    }
    if (!opened) {
        return;
    }
    // As stock reads them: the last-request entries, else the key's
    // expiration.
    krb5_timestamp pw = 0;
    krb5_timestamp acct = 0;
    krb5_boolean lastReq = FALSE;
    for (krb5_last_req_entry** entry = rep.rep->enc_part2->last_req; entry != nullptr && *entry != nullptr;
         ++entry) {
        const krb5_int32 type = (*entry)->lr_type;
        if (type == KRB5_LRQ_ALL_PW_EXPTIME || type == KRB5_LRQ_ONE_PW_EXPTIME) {
            lastReq = TRUE;
            pw = (*entry)->value;
        } else if (type == KRB5_LRQ_ALL_ACCT_EXPTIME || type == KRB5_LRQ_ONE_ACCT_EXPTIME) {
            lastReq = TRUE;
            acct = (*entry)->value;
        }
    }
    if (!lastReq) {
        pw = rep.rep->enc_part2->key_exp;
    }
    record.pwExpiry = pw;
    record.acctExpiry = acct;
    record.expiryLastReq = lastReq;
    record.expiryKnown = true;
}

}  // namespace vexo::krb5ext
