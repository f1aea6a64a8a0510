#include "crypto/rawcrypto.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "crypto/openssl_raw.h"

namespace vexo {

namespace {

enum class Route { Library, Rc4, Des, AesCfb8, Refused };

Route cipherRoute(krb5_enctype enctype, krb5_keyusage usage)
{
    if (enctype == ENCTYPE_RAW_DES_CBC) {
        return Route::Des;
    }
    if (enctype == ENCTYPE_RAW_AES128_CFB8) {
        return Route::AesCfb8;
    }
    if (usage == KEYUSAGE_RAW) {
        return enctype == ENCTYPE_ARCFOUR_HMAC ? Route::Rc4 : Route::Refused;
    }
    return Route::Library;
}

// What a raw RC4 cipher state's data points to. The tag tells it from the
// library's own state of the same encryption type.
struct Rc4State {
    static constexpr uint64_t TAG = 0x7663727263347374ULL;
    uint64_t tag = TAG;
    std::unique_ptr<ossl::Rc4Stream> stream;
};

Rc4State* rc4State(const krb5_data* state)
{
    if (state == nullptr || state->data == nullptr || state->length != sizeof(Rc4State)) {
        return nullptr;
    }
    auto* s = reinterpret_cast<Rc4State*>(state->data);
    return s->tag == Rc4State::TAG ? s : nullptr;
}

const unsigned char* bytes(const krb5_data& data) { return reinterpret_cast<const unsigned char*>(data.data); }
unsigned char* bytes(krb5_data& data) { return reinterpret_cast<unsigned char*>(data.data); }

// RC4 over in into out: through the state's keystream, or a fresh one.
krb5_error_code rc4(const krb5_keyblock* key, const krb5_data* cipherState, const unsigned char* in,
                    unsigned char* out, size_t length)
{
    if (cipherState != nullptr) {
        Rc4State* state = rc4State(cipherState);
        if (state == nullptr) {
            return EINVAL;
        }
        return state->stream->apply(in, out, length);
    }
    if (key == nullptr) {
        return EINVAL;
    }
    std::unique_ptr<ossl::Rc4Stream> stream;
    const krb5_error_code code = ossl::Rc4Stream::create(key->contents, key->length, stream);
    return code != 0 ? code : stream->apply(in, out, length);
}

// DES-CBC from the state's IV (updated), or from a zero IV.
krb5_error_code des(bool encrypt, const krb5_keyblock* key, const krb5_data* cipherState, const unsigned char* in,
                    unsigned char* out, size_t length)
{
    if (key == nullptr || key->length != 8 || key->contents == nullptr) {
        return KRB5_BAD_KEYSIZE;
    }
    unsigned char zero[8] = {};
    unsigned char* iv = zero;
    if (cipherState != nullptr) {
        if (cipherState->length != 8 || cipherState->data == nullptr) {
            return KRB5_BAD_MSIZE;
        }
        iv = reinterpret_cast<unsigned char*>(cipherState->data);
    }
    return ossl::desCbc(encrypt, key->contents, iv, in, out, length);
}

// AES-128-CFB8 from the state's 16-byte IV, or from a zero IV. The state
// is not advanced: each call is a message of its own.
krb5_error_code aesCfb8(bool encrypt, const krb5_keyblock* key, const krb5_data* cipherState, const unsigned char* in,
                        unsigned char* out, size_t length)
{
    if (key == nullptr || key->length != AES128_CFB8_KEY_SIZE || key->contents == nullptr) {
        return KRB5_BAD_KEYSIZE;
    }
    const unsigned char zero[16] = {};
    const unsigned char* iv = zero;
    if (cipherState != nullptr) {
        if (cipherState->length != sizeof zero || cipherState->data == nullptr) {
            return KRB5_BAD_MSIZE;
        }
        iv = reinterpret_cast<const unsigned char*>(cipherState->data);
    }
    return ossl::aes128Cfb8(encrypt, key->contents, iv, in, out, length);
}

// The bytes of in through the route's cipher into out, whose room is
// checked first; out's length becomes in's.
krb5_error_code rawCipher(Route route, bool encrypt, const krb5_keyblock* key, const krb5_data* cipherState,
                          const krb5_data& in, krb5_data& out, size_t room)
{
    if (route == Route::Refused) {
        return KRB5_BAD_ENCTYPE;
    }
    if (room < in.length) {
        return KRB5_BAD_MSIZE;
    }
    krb5_error_code code = 0;
    if (route == Route::Rc4) {
        code = rc4(key, cipherState, bytes(in), bytes(out), in.length);
    } else if (route == Route::AesCfb8) {
        code = aesCfb8(encrypt, key, cipherState, bytes(in), bytes(out), in.length);
    } else {
        code = des(encrypt, key, cipherState, bytes(in), bytes(out), in.length);
    }
    if (code == 0) {
        out.length = in.length;
    }
    return code;
}

krb5_error_code fillChecksum(krb5_cksumtype type, const unsigned char* value, size_t length, krb5_checksum* cksum)
{
    auto* contents = static_cast<krb5_octet*>(std::malloc(length));
    if (contents == nullptr) {
        return ENOMEM;
    }
    std::memcpy(contents, value, length);
    cksum->magic = KV5M_CHECKSUM;
    cksum->checksum_type = type;
    cksum->length = static_cast<unsigned int>(length);
    cksum->contents = contents;
    return 0;
}

krb5_error_code keyedChecksum(const char* digest, krb5_cksumtype type, const krb5_keyblock* key,
                              const krb5_data* input, krb5_checksum* cksum)
{
    if (key == nullptr) {
        return EINVAL;
    }
    unsigned char mac[64];
    size_t length = 0;
    krb5_error_code code = ossl::hmac(digest, key->contents, key->length, bytes(*input), input->length, mac, &length);
    if (code == 0) {
        code = fillChecksum(type, mac, length, cksum);
    }
    explicit_bzero(mac, sizeof mac);
    return code;
}

}  // namespace

krb5_error_code rawEncryptLength(krb5_context context, krb5_enctype enctype, krb5_keyusage usage, size_t inputLength,
                                 size_t* length)
{
    switch (cipherRoute(enctype, usage)) {
    case Route::Rc4:
    case Route::AesCfb8:
        *length = inputLength;
        return 0;
    case Route::Des:
        if (inputLength % 8 != 0) {
            return KRB5_BAD_MSIZE;
        }
        *length = inputLength;
        return 0;
    case Route::Refused:
        return KRB5_BAD_ENCTYPE;
    case Route::Library:
        break;
    }
    return krb5_c_encrypt_length(context, enctype, inputLength, length);
}

krb5_error_code rawEncrypt(krb5_context context, const krb5_keyblock* key, krb5_keyusage usage,
                           const krb5_data* cipherState, const krb5_data* input, krb5_enc_data* output)
{
    if (key == nullptr || input == nullptr || output == nullptr) {
        return EINVAL;
    }
    const Route route = cipherRoute(key->enctype, usage);
    if (route == Route::Library) {
        return krb5_c_encrypt(context, key, usage, cipherState, input, output);
    }
    const krb5_error_code code =
        rawCipher(route, true, key, cipherState, *input, output->ciphertext, output->ciphertext.length);
    if (code == 0) {
        output->magic = KV5M_ENC_DATA;
        output->enctype = key->enctype;
        output->kvno = 0;
    }
    return code;
}

krb5_error_code rawDecrypt(krb5_context context, const krb5_keyblock* key, krb5_keyusage usage,
                           const krb5_data* cipherState, const krb5_enc_data* input, krb5_data* output)
{
    if (key == nullptr || input == nullptr || output == nullptr) {
        return EINVAL;
    }
    const Route route = cipherRoute(key->enctype, usage);
    if (route == Route::Library) {
        return krb5_c_decrypt(context, key, usage, cipherState, input, output);
    }
    return rawCipher(route, false, key, cipherState, input->ciphertext, *output, output->length);
}

krb5_error_code rawInitState(krb5_context context, const krb5_keyblock* key, krb5_keyusage usage,
                             krb5_data* newState)
{
    if (key == nullptr || newState == nullptr) {
        return EINVAL;
    }
    switch (cipherRoute(key->enctype, usage)) {
    case Route::Rc4: {
        auto state = std::make_unique<Rc4State>();
        const krb5_error_code code = ossl::Rc4Stream::create(key->contents, key->length, state->stream);
        if (code != 0) {
            return code;
        }
        newState->magic = KV5M_DATA;
        newState->length = sizeof(Rc4State);
        newState->data = reinterpret_cast<char*>(state.release());
        return 0;
    }
    case Route::Des:
    case Route::AesCfb8: {
        // The IV, zero at the start.
        const unsigned int size = key->enctype == ENCTYPE_RAW_DES_CBC ? 8 : 16;
        auto* iv = static_cast<char*>(std::calloc(1, size));
        if (iv == nullptr) {
            return ENOMEM;
        }
        newState->magic = KV5M_DATA;
        newState->length = size;
        newState->data = iv;
        return 0;
    }
    case Route::Refused:
        return KRB5_BAD_ENCTYPE;
    case Route::Library:
        break;
    }
    return krb5_c_init_state(context, key, usage, newState);
}

krb5_error_code rawFreeState(krb5_context context, const krb5_keyblock* key, krb5_data* state)
{
    if (key == nullptr || state == nullptr) {
        return EINVAL;
    }
    if (Rc4State* rc4 = rc4State(state)) {
        std::unique_ptr<Rc4State> owned(rc4);
        owned->tag = 0;
    } else if (key->enctype == ENCTYPE_RAW_DES_CBC || key->enctype == ENCTYPE_RAW_AES128_CFB8) {
        if (state->data != nullptr) {
            explicit_bzero(state->data, state->length);
            std::free(state->data);
        }
    } else {
        return krb5_c_free_state(context, key, state);
    }
    state->data = nullptr;
    state->length = 0;
    return 0;
}

krb5_error_code rawMakeChecksum(krb5_context context, krb5_cksumtype cksumtype, const krb5_keyblock* key,
                                krb5_keyusage usage, const krb5_data* input, krb5_checksum* cksum)
{
    if (input == nullptr || cksum == nullptr) {
        return EINVAL;
    }
    const bool rawUsage = usage == KEYUSAGE_RAW || usage == KEYUSAGE_RAW_FIPS_EXEMPT;
    if ((cksumtype == CKSUMTYPE_HMAC_MD5_ARCFOUR || cksumtype == CKSUMTYPE_RSA_MD5_DES) && rawUsage) {
        return keyedChecksum("MD5", cksumtype, key, input, cksum);
    }
    if (cksumtype == CKSUMTYPE_RAW_HMAC_SHA256) {
        return keyedChecksum("SHA256", cksumtype, key, input, cksum);
    }
    if (cksumtype == CKSUMTYPE_RAW_HMAC_SHA1) {
        return keyedChecksum("SHA1", cksumtype, key, input, cksum);
    }
    if (cksumtype == CKSUMTYPE_RAW_SHA256) {
        unsigned char value[64];
        size_t length = 0;
        const krb5_error_code code = ossl::digest("SHA256", bytes(*input), input->length, value, &length);
        return code != 0 ? code : fillChecksum(cksumtype, value, length, cksum);
    }
    return krb5_c_make_checksum(context, cksumtype, key, usage, input, cksum);
}

}  // namespace vexo
