#include "lib/pelkit/lrpc2_blob.h"

#include <stdlib.h>
#include <string.h>

#include "lib/pelkit/lrpc2_des.h"
#include "lib/pelkit/lrpc2_msg_internal.h"
#include "lib/pelkit/lrpc2_random.h"

/* Built-in key table, shared by every peer of the protocol (see the
 * header: this is not a secret). Odd parity is applied on use. */
static const unsigned char kBuiltinKeys[16][8] = {
    {0xDE, 0x22, 0xC7, 0x86, 0x7F, 0xA9, 0x38, 0xB1}, {0xCA, 0x2A, 0x98, 0x61, 0x26, 0x8D, 0xED, 0x61},
    {0x19, 0x87, 0xCD, 0x33, 0x0C, 0x53, 0x20, 0x78}, {0xEC, 0x31, 0x71, 0x26, 0x83, 0xB9, 0x0F, 0x37},
    {0x8D, 0x32, 0x70, 0x3B, 0x1D, 0x9C, 0xB2, 0xAC}, {0x5B, 0xFB, 0xB3, 0x3D, 0x5E, 0xDD, 0x20, 0xF8},
    {0x6E, 0x41, 0xE9, 0xD8, 0xBD, 0x24, 0x21, 0xA3}, {0x1B, 0xDA, 0xED, 0x82, 0x40, 0x80, 0xC7, 0xA4},
    {0x06, 0xA7, 0x27, 0x40, 0xE9, 0xFE, 0x92, 0xC0}, {0x09, 0x6B, 0xAF, 0x91, 0xC1, 0x18, 0x11, 0x63},
    {0xD0, 0x8D, 0x73, 0xE8, 0xBB, 0x2C, 0x83, 0x64}, {0xA2, 0x50, 0x50, 0x2F, 0x43, 0x55, 0xB2, 0x28},
    {0x94, 0x16, 0x77, 0x32, 0x42, 0x1C, 0xF5, 0x80}, {0x57, 0x6C, 0x7F, 0x01, 0x5D, 0x88, 0x8D, 0xC1},
    {0xCF, 0x75, 0x51, 0x70, 0xEC, 0xA6, 0x1B, 0xD8}, {0xB2, 0xB7, 0x32, 0xCD, 0x4C, 0xEF, 0xAF, 0x6F},
};

int LRPC2GenIv(unsigned char **iv, size_t *length)
{
    if (iv == NULL || length == NULL)
        return -1;
    unsigned char *v = malloc(8);
    if (v == NULL)
        return -1;
    if (LRPC2RandomBytes(v, 8) != 0) {
        free(v);
        return -1;
    }
    *iv = v;
    *length = 8;
    return 0;
}

static void releaseBytes8(unsigned char *p)
{
    if (p != NULL) {
        explicit_bzero(p, 8);
        free(p);
    }
}

int LRPC2KeyByIndex(unsigned char **key, int index)
{
    if (key == NULL || index < 0 || index > 15)
        return -1;
    unsigned char *k = malloc(8);
    if (k == NULL)
        return -1;
    memcpy(k, kBuiltinKeys[index], 8);
    LRPC2DesSetOddParity(k);
    *key = k;
    return 0;
}

int LRPC2GenKey(unsigned char **key, int *index)
{
    unsigned char pick;
    if (key == NULL || index == NULL || LRPC2RandomBytes(&pick, 1) != 0)
        return -1;
    int i = pick & 15;
    if (LRPC2KeyByIndex(key, i) != 0)
        return -1;
    *index = i;
    return 0;
}

static int desEncrypt(const unsigned char *in, unsigned char *out, size_t n, const unsigned char *key,
                      const unsigned char *iv)
{
    return LRPC2DesCbcEncrypt(in, out, n, key, iv);
}

static int desDecrypt(const unsigned char *in, unsigned char *out, size_t n, const unsigned char *key,
                      const unsigned char *iv)
{
    return LRPC2DesCbcDecrypt(in, out, n, key, iv);
}

static const LRPC2CipherMethods kDesCbc = {
    LRPC2_CIPHER_DES_CBC, 8, 8, LRPC2GenIv, releaseBytes8, LRPC2GenKey, LRPC2KeyByIndex, releaseBytes8,
    desEncrypt, desDecrypt,
};

const LRPC2CipherMethods *LRPC2CipherMethodsFor(int cipherType)
{
    return cipherType == LRPC2_CIPHER_DES_CBC ? &kDesCbc : NULL;
}

static void put16(unsigned char *p, uint16_t v) { memcpy(p, &v, 2); }
static uint16_t get16(const unsigned char *p) { uint16_t v; memcpy(&v, p, 2); return v; }

static void releaseKey(const LRPC2KeyOptions *options, const LRPC2CipherMethods *methods, unsigned char *key)
{
    if (key == NULL)
        return;
    if (options != NULL && options->keyRelease != NULL)
        options->keyRelease(key);
    else if (methods != NULL)
        methods->releaseKey(key);
}

int LRPC2MsgAddProtectedBlob(LRPC2Msg *message, const void *data, size_t length, const LRPC2KeyOptions *options)
{
    if (data == NULL || length == 0 || length > LRPC2_MAX_PROTECTED)
        return LRPC2_MSG_INVALID;
    if (message == NULL || message->state == LRPC2_MSG_INVALID_STATE || message->state == LRPC2_MSG_RELEASED)
        return LRPC2_MSG_INVALID;
    if (message->state != LRPC2_MSG_BUILDING)
        return LRPC2_MSG_AT_END;
    int cipherType = options != NULL ? options->cipherType : LRPC2_CIPHER_DES_CBC;
    const LRPC2CipherMethods *methods = LRPC2CipherMethodsFor(cipherType);
    if (methods == NULL)
        return LRPC2_MSG_CIPHER_UNSUPPORTED;
    size_t pad = (8 - length % 8) % 8;
    size_t padded = length + pad;
    unsigned char *cipher = malloc(padded);
    if (cipher == NULL)
        return LRPC2_MSG_NO_MEMORY;

    int rc = 0;
    unsigned char *key = NULL, *iv = NULL, *blob = NULL;
    size_t ivLength = 0, blobLength = 0;
    int index = 0;
    unsigned char filler = 0;
    if (options != NULL && options->keyProvider != NULL) {
        if (options->keyProvider(&key) != 0 || key == NULL)
            rc = LRPC2_MSG_CIPHER_ERROR;
    } else if (methods->generateKey(&key, &index) != 0) {
        rc = LRPC2_MSG_CIPHER_ERROR;
    }
    if (rc == 0 && (methods->generateIv(&iv, &ivLength) != 0 || ivLength > 0xFFFF))
        rc = LRPC2_MSG_CIPHER_ERROR;
    if (rc == 0 && LRPC2RandomBytes(&filler, 1) != 0)
        rc = LRPC2_MSG_CIPHER_ERROR;
    if (rc == 0 && methods->encrypt(data, cipher, length, key, iv) != 0)
        rc = LRPC2_MSG_CIPHER_ERROR;
    if (rc == 0) {
        blobLength = 10 + ivLength + padded;
        blob = malloc(blobLength);
        if (blob == NULL) {
            rc = LRPC2_MSG_NO_MEMORY;
        } else {
            unsigned char *p = blob;
            put16(p, (uint16_t)ivLength);
            memcpy(p + 2, iv, ivLength);
            p += 2 + ivLength;
            p[0] = (unsigned char)cipherType;
            p[1] = filler;
            put16(p + 2, (uint16_t)index);
            put16(p + 4, (uint16_t)pad);
            put16(p + 6, (uint16_t)padded);
            memcpy(p + 8, cipher, padded);
        }
    }
    if (rc == 0) {
        rc = lrpc2MsgPrepareAdd(message, 0);
        unsigned char type = LRPC2_FIELD_PROTECTED_BLOB;
        if (rc == 0)
            rc = lrpc2MsgAppend(message, &type, 1);
        if (rc == 0)
            rc = lrpc2MsgAppendCounted(message, blob, blobLength, 0);
        if (rc != 0)
            rc = LRPC2_MSG_NO_MEMORY;
    }
    if (iv != NULL)
        methods->releaseIv(iv);
    releaseKey(options, methods, key);
    explicit_bzero(cipher, padded);
    free(cipher);
    if (blob != NULL) {
        explicit_bzero(blob, blobLength);
        free(blob);
    }
    if (rc != 0)
        message->state = LRPC2_MSG_INVALID_STATE;
    return rc;
}

typedef struct ParsedBlob {
    const unsigned char *iv;
    uint16_t ivLength;
    unsigned char cipherType;
    uint16_t keyIndex;
    uint16_t pad;
    uint16_t padded;
    const unsigned char *cipher;
} ParsedBlob;

static int parseBlob(const unsigned char *blob, size_t length, ParsedBlob *out)
{
    if (length < 2)
        return LRPC2_MSG_AT_END;
    out->ivLength = get16(blob);
    size_t pos = 2;
    if (length - pos < out->ivLength)
        return LRPC2_MSG_AT_END;
    out->iv = blob + pos;
    pos += out->ivLength;
    if (length - pos < 8)
        return LRPC2_MSG_AT_END;
    out->cipherType = blob[pos];
    out->keyIndex = get16(blob + pos + 2);
    out->pad = get16(blob + pos + 4);
    out->padded = get16(blob + pos + 6);
    pos += 8;
    if (length - pos != out->padded)
        return LRPC2_MSG_AT_END;
    out->cipher = blob + pos;
    return 0;
}

int LRPC2MsgGetProtectedBlob(LRPC2Msg *message, void **data, size_t *length, const LRPC2KeyOptions *options)
{
    int rc = lrpc2MsgPrepareRead(message, LRPC2_FIELD_PROTECTED_BLOB);
    if (rc != 0)
        return rc;
    const unsigned char *p = message->cursor + 1;
    const unsigned char *value;
    uint32_t blobLength;
    int isNull;
    rc = lrpc2ReadCounted(&p, message->dataEnd, &value, &blobLength, &isNull);
    if (rc != 0)
        return rc;
    if (isNull)
        return LRPC2_MSG_AT_END;
    message->cursor = p;

    ParsedBlob parsed;
    rc = parseBlob(value, blobLength, &parsed);
    const LRPC2CipherMethods *methods = NULL;
    if (rc == 0 && options != NULL && options->cipherType != parsed.cipherType)
        rc = LRPC2_MSG_CIPHER_ERROR;
    if (rc == 0) {
        methods = LRPC2CipherMethodsFor(parsed.cipherType);
        if (methods == NULL)
            rc = LRPC2_MSG_CIPHER_UNSUPPORTED;
        else if (parsed.ivLength < methods->blockSize || parsed.padded % methods->blockSize != 0)
            rc = LRPC2_MSG_CIPHER_ERROR;
    }
    unsigned char *key = NULL;
    if (rc == 0) {
        if (options != NULL && options->keyProvider != NULL) {
            if (options->keyProvider(&key) != 0 || key == NULL)
                rc = LRPC2_MSG_CIPHER_ERROR;
        } else if (methods->keyByIndex(&key, parsed.keyIndex) != 0) {
            rc = LRPC2_MSG_CIPHER_ERROR;
        }
    }
    unsigned char *plain = NULL;
    if (rc == 0) {
        plain = malloc(parsed.padded != 0 ? parsed.padded : 1);
        if (plain == NULL)
            rc = LRPC2_MSG_NO_MEMORY;
    }
    if (rc == 0 && methods->decrypt(parsed.cipher, plain, parsed.padded, key, parsed.iv) != 0)
        rc = LRPC2_MSG_CIPHER_ERROR;
    if (rc == 0 && parsed.pad >= parsed.padded)
        rc = LRPC2_MSG_INVALID;
    if (options != NULL && options->keyRelease != NULL && key == NULL)
        options->keyRelease(NULL);
    releaseKey(options, methods != NULL ? methods : &kDesCbc, key);
    if (rc != 0) {
        if (plain != NULL) {
            explicit_bzero(plain, parsed.padded);
            free(plain);
        }
        return rc;
    }
    if (data != NULL)
        *data = plain;
    else {
        explicit_bzero(plain, parsed.padded);
        free(plain);
    }
    if (length != NULL)
        *length = (size_t)parsed.padded - parsed.pad;
    return 0;
}
