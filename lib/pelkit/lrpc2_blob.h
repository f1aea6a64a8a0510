/* The protected message field: data enciphered with DES-CBC under a random
 * IV and either a built-in key named by index or a key of the caller's.
 *
 * The built-in keys are protocol data that every peer holds, so a blob
 * enciphered with one of them is protected from accidental disclosure only
 * (a stray log line, a core file), never from anyone who has the module.
 * Real secrecy needs the caller's key provider in LRPC2KeyOptions. */
#ifndef PELKIT_LRPC2_BLOB_H
#define PELKIT_LRPC2_BLOB_H

#include <stddef.h>
#include <stdint.h>

#include "lib/pelkit/lrpc2_msg.h"
#include "lib/pelkit/pkw_cdecl.h"

PKW_BEGIN_DECLS

#define LRPC2_CIPHER_DES_CBC 1
#define LRPC2_MAX_PROTECTED 65528u

typedef struct LRPC2CipherMethods {
    uint32_t cipherType;
    uint16_t blockSize;
    uint16_t keySize;
    int (*generateIv)(unsigned char **iv, size_t *length);
    void (*releaseIv)(unsigned char *iv);
    int (*generateKey)(unsigned char **key, int *index);
    int (*keyByIndex)(unsigned char **key, int index);
    void (*releaseKey)(unsigned char *key);
    int (*encrypt)(const unsigned char *input, unsigned char *output, size_t length, const unsigned char *key,
                   const unsigned char *iv);
    int (*decrypt)(const unsigned char *input, unsigned char *output, size_t length, const unsigned char *key,
                   const unsigned char *iv);
} LRPC2CipherMethods;

typedef struct LRPC2KeyOptions {
    unsigned char cipherType;
    /* Fills *key with a key of the cipher's size; 0 on success. */
    int (*keyProvider)(unsigned char **key);
    /* Releases a key the provider gave; the method record's release when absent. */
    void (*keyRelease)(unsigned char *key);
} LRPC2KeyOptions;

const LRPC2CipherMethods *LRPC2CipherMethodsFor(int cipherType);
int LRPC2GenIv(unsigned char **iv, size_t *length);
int LRPC2GenKey(unsigned char **key, int *index);
int LRPC2KeyByIndex(unsigned char **key, int index);

int LRPC2MsgAddProtectedBlob(LRPC2Msg *message, const void *data, size_t length, const LRPC2KeyOptions *options);
int LRPC2MsgGetProtectedBlob(LRPC2Msg *message, void **data, size_t *length, const LRPC2KeyOptions *options);

PKW_END_DECLS

#endif
