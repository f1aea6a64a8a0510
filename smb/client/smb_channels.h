// The log channels of the SMB client units.
#pragma once

#include "runtime/log.h"

namespace vexo::detail {

inline LoggerPtr fileInfoChannel()
{
    return getLogger("lindra.smb.fileinfo");
}

inline LoggerPtr packetChannel()
{
    return getLogger("lindra.smb.smbpacket");
}

inline LoggerPtr smb2Channel()
{
    return getLogger("lindra.smb.smb2packet");
}

inline LoggerPtr smb3Channel()
{
    return getLogger("lindra.smb.smb3packet");
}

inline LoggerPtr clientChannel()
{
    return getLogger("lindra.smb.smbclient");
}

inline LoggerPtr objectChannel()
{
    return getLogger("lindra.smb.smbobject");
}

inline LoggerPtr serverChannel()
{
    return getLogger("lindra.smb.smbserver");
}

}  // namespace vexo::detail
