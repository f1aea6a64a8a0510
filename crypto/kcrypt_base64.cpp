// Base64 through OpenSSL's base64 BIO over a memory BIO.
#include <openssl/bio.h>
#include <openssl/buffer.h>
#include <openssl/evp.h>

#include <climits>
#include <cstring>
#include <memory>

#include "crypto/kcrypt.h"
#include "crypto/kcrypt_internal.h"
#include "runtime/error_util.h"
#include "runtime/log.h"

namespace vexo {

namespace {

const int IO_FAILED = 5;

struct BioChainFree {
    void operator()(BIO* bio) const { BIO_free_all(bio); }
};
using BioChain = std::unique_ptr<BIO, BioChainFree>;

}  // namespace

std::string Base64Encode(const void* data, size_t length)
{
    BioChain memory(BIO_new(BIO_s_mem()));
    BioChain base64(BIO_new(BIO_f_base64()));
    if (!memory || !base64) {
        VEXO_LOG(getLogger(KCRYPT_CHANNEL), Logger::DEBUG,
                 "Failed to initialize BIO_f_base64() and/or BIO_s_mem() methods.");
        return std::string();
    }
    // Nothing to write: the base64 BIO would report a failed write.
    if (length == 0) {
        return std::string();
    }
    BioChain chain(BIO_push(base64.release(), memory.release()));
    if (length > INT_MAX || BIO_write(chain.get(), data, static_cast<int>(length)) < 1) {
        throw KCryptException(__FILE__, __LINE__, "Base64Encode - Failed to write data", IO_FAILED);
    }
    if (BIO_flush(chain.get()) != 1) {
        throw KCryptException(__FILE__, __LINE__, "Base64Encode - Failed to flush all the data to buffer", IO_FAILED);
    }
    BUF_MEM* written = nullptr;
    BIO_get_mem_ptr(chain.get(), &written);
    WipedBuffer copy(memAlloc(written->length + 1), written->length + 1);
    if (!copy) {
        throw KCryptException(__FILE__, __LINE__, "Base64Encode - malloc intermediate encode buffer failed",
                              ALLOCATION_FAILED);
    }
    std::memcpy(copy.get(), written->data, written->length);
    // The BIO writes lines of 64 characters; the text is one line.
    std::string text;
    text.reserve(written->length);
    for (size_t i = 0; i < written->length; ++i) {
        if (copy.get()[i] != '\n') {
            text.push_back(copy.get()[i]);
        }
    }
    return text;
}

}  // namespace vexo
