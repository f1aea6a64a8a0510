// The DNS harnesses: outside bytes decoded as a reply message, or null when
// the decoder refuses them with the library's exception.
#pragma once

#include "net/dnsutil_codec.h"
#include "runtime/error_util.h"

#include <cstddef>
#include <cstdint>
#include <memory>

inline vexo::DnsMessagePtr decodeFuzzReply(const uint8_t* data, size_t size)
{
    auto buffer = std::make_shared<vexo::NetBuf>();
    buffer->setByteOrder(0);
    buffer->putData(data, size);
    buffer->setCursor(0);
    try {
        return std::make_shared<vexo::DnsMessage>(buffer);
    } catch (const VEXOException&) {
        return nullptr;
    }
}
