// Smb1Packet: the file, print, pipe, transaction and search requests. They
// come with the client's file interface; until then each raises
// SMBClientException "not built yet" (code 6) rather than pretending.
#include "smb/client/smb1packet.h"

namespace vexo {

void Smb1Packet::create(NetBuf&, SmbFH&) { notBuiltYet(__FILE__, __LINE__); }
void Smb1Packet::processCreate(NetBuf&, SmbFH&) { notBuiltYet(__FILE__, __LINE__); }
void Smb1Packet::close(NetBuf&, const SmbFH&) { notBuiltYet(__FILE__, __LINE__); }
void Smb1Packet::openPrintFile(NetBuf&, SmbFH&) { notBuiltYet(__FILE__, __LINE__); }
void Smb1Packet::processOpenPrintFile(NetBuf&, SmbFH&) { notBuiltYet(__FILE__, __LINE__); }
void Smb1Packet::closePrintFile(NetBuf&, const SmbFH&) { notBuiltYet(__FILE__, __LINE__); }
void Smb1Packet::write(NetBuf&, const SmbFH&, const uint8_t*, uint32_t, uint64_t) { notBuiltYet(__FILE__, __LINE__); }
void Smb1Packet::processWrite(NetBuf&, uint32_t&) { notBuiltYet(__FILE__, __LINE__); }
void Smb1Packet::read(NetBuf&, const SmbFH&, uint64_t, uint32_t) { notBuiltYet(__FILE__, __LINE__); }
void Smb1Packet::processRead(NetBuf&, NetBuf&, uint32_t&) { notBuiltYet(__FILE__, __LINE__); }
void Smb1Packet::queryFileInfo(NetBuf&, const SmbFH&, FileInfo&, uint32_t) { notBuiltYet(__FILE__, __LINE__); }
void Smb1Packet::processQueryFileInfo(NetBuf&, uint32_t&, uint32_t&) { notBuiltYet(__FILE__, __LINE__); }
void Smb1Packet::queryPathInfo(NetBuf&, const std::string&, FileInfo&) { notBuiltYet(__FILE__, __LINE__); }
void Smb1Packet::processQueryPathInfo(NetBuf&, uint32_t&, uint32_t&) { notBuiltYet(__FILE__, __LINE__); }
void Smb1Packet::setFileInfo(NetBuf&, const SmbFH&, FileInfo&) { notBuiltYet(__FILE__, __LINE__); }
uint32_t Smb1Packet::processSetInfo(NetBuf&) { notBuiltYet(__FILE__, __LINE__); }
void Smb1Packet::setPathInfo(NetBuf&, const std::string&, FileInfo&) { notBuiltYet(__FILE__, __LINE__); }
void Smb1Packet::queryDirectory(SMBSrchList&, NetBuf&, uint32_t) { notBuiltYet(__FILE__, __LINE__); }
void Smb1Packet::processQueryDirectory(NetBuf&, SMBSrchList&) { notBuiltYet(__FILE__, __LINE__); }
void Smb1Packet::transactPipe(NetBuf&, const SmbFH&, NetBuf&, uint32_t) { notBuiltYet(__FILE__, __LINE__); }
uint32_t Smb1Packet::processTransactPipe(NetBuf&) { notBuiltYet(__FILE__, __LINE__); }
// RENAME belongs with the file requests: the dialect has it, so a caller
// must not be told it happened.
void Smb1Packet::rename(NetBuf&, const std::string&, const std::string&, uint16_t) { notBuiltYet(__FILE__, __LINE__); }

}  // namespace vexo
