// Smb2Packet: the file, print, pipe and directory requests. They
// come with the client's file interface; until then each raises
// SMBClientException "not built yet" (code 6) rather than pretending.
#include "smb/client/smb2packet.h"

namespace vexo {

void Smb2Packet::create(NetBuf&, SmbFH&) { notBuiltYet(__FILE__, __LINE__); }
void Smb2Packet::processCreate(NetBuf&, SmbFH&) { notBuiltYet(__FILE__, __LINE__); }
void Smb2Packet::close(NetBuf&, const SmbFH&) { notBuiltYet(__FILE__, __LINE__); }
void Smb2Packet::openPrintFile(NetBuf&, SmbFH&) { notBuiltYet(__FILE__, __LINE__); }
void Smb2Packet::processOpenPrintFile(NetBuf&, SmbFH&) { notBuiltYet(__FILE__, __LINE__); }
void Smb2Packet::closePrintFile(NetBuf&, const SmbFH&) { notBuiltYet(__FILE__, __LINE__); }
void Smb2Packet::write(NetBuf&, const SmbFH&, const uint8_t*, uint32_t, uint64_t) { notBuiltYet(__FILE__, __LINE__); }
void Smb2Packet::processWrite(NetBuf&, uint32_t&) { notBuiltYet(__FILE__, __LINE__); }
void Smb2Packet::read(NetBuf&, const SmbFH&, uint64_t, uint32_t) { notBuiltYet(__FILE__, __LINE__); }
void Smb2Packet::processRead(NetBuf&, NetBuf&, uint32_t&) { notBuiltYet(__FILE__, __LINE__); }
void Smb2Packet::queryFileInfo(NetBuf&, const SmbFH&, FileInfo&, uint32_t) { notBuiltYet(__FILE__, __LINE__); }
void Smb2Packet::processQueryFileInfo(NetBuf&, uint32_t&, uint32_t&) { notBuiltYet(__FILE__, __LINE__); }
void Smb2Packet::queryPathInfo(NetBuf&, const std::string&, FileInfo&) { notBuiltYet(__FILE__, __LINE__); }
void Smb2Packet::processQueryPathInfo(NetBuf&, uint32_t&, uint32_t&) { notBuiltYet(__FILE__, __LINE__); }
void Smb2Packet::setFileInfo(NetBuf&, const SmbFH&, FileInfo&) { notBuiltYet(__FILE__, __LINE__); }
uint32_t Smb2Packet::processSetInfo(NetBuf&) { notBuiltYet(__FILE__, __LINE__); }
void Smb2Packet::setPathInfo(NetBuf&, const std::string&, FileInfo&) { notBuiltYet(__FILE__, __LINE__); }
void Smb2Packet::queryDirectory(SMBSrchList&, NetBuf&, uint32_t) { notBuiltYet(__FILE__, __LINE__); }
void Smb2Packet::processQueryDirectory(NetBuf&, SMBSrchList&) { notBuiltYet(__FILE__, __LINE__); }
void Smb2Packet::transactPipe(NetBuf&, const SmbFH&, NetBuf&, uint32_t) { notBuiltYet(__FILE__, __LINE__); }
uint32_t Smb2Packet::processTransactPipe(NetBuf&) { notBuiltYet(__FILE__, __LINE__); }

}  // namespace vexo
