// What the file-response fuzz targets share: one received message (framed
// as in smb_fuzz_response.h) through the codec's checks, then, on its own
// copy each, the readers of the CREATE, READ, WRITE, pipe transaction and
// information responses, with the information read as the client reads it.
// Every failure must be one of the library's exceptions, and no read may
// leave the message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "runtime/error_util.h"
#include "smb/client/fileinfo.h"
#include "smb/client/smbfh.h"
#include "tests/fuzz/smb_fuzz_response.h"
#include "wire/netbuf.h"

namespace vexo::fuzz {

template <typename Codec>
void fuzzSmbFileResponses(const uint8_t* data, size_t size)
{
    if (size < 1)
        return;
    NetBuf received;
    loadSmbInput(received, data, size);
    Codec checker;
    checker.m_pid = 0xFEFF;
    try {
        checker.recvResponse(received, "");
    } catch (const VEXOException&) {
        return;
    }
    const std::string kept(reinterpret_cast<const char*>(received.start()), received.size());
    for (int reader = 0; reader < 6; ++reader) {
        NetBuf msg;
        msg.putData(kept.data(), kept.size());
        msg.setCursor(static_cast<uint32_t>(received.cursorOffset()));
        Codec codec;
        SmbFH handle(nullptr, "\\fuzz", 1, 0, 0x81, 0, 0, 0, 3, 0, 2);
        try {
            switch (reader) {
            case 0: codec.processCreate(msg, handle); break;
            case 1: {
                NetBuf out;
                uint32_t length = 0;
                codec.processRead(msg, out, length);
                break;
            }
            case 2: {
                uint32_t count = 0;
                codec.processWrite(msg, count);
                break;
            }
            case 3: {
                codec.processTransactPipe(msg);
                msg.getBytes(msg.remaining() < 4096 ? msg.remaining() : 4096);
                break;
            }
            case 4: {
                uint32_t offset = 0;
                uint32_t count = 0;
                codec.processQueryFileInfo(msg, offset, count);
                msg.setCursor(offset);
                msg.chkEOB(NetBuf::READ, count);
                FileInfo info(FileInfo::FILE_INFO, 22);
                info.unmarshal(msg, count);
                break;
            }
            default: codec.processSetInfo(msg); break;
            }
        } catch (const VEXOException&) {
        }
        // The handle must not close itself on a tree it does not have.
        handle.handleKind = SmbFH::KIND_NONE;
    }
}

}  // namespace vexo::fuzz
