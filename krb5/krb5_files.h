// Keytabs and FILE credential caches are checked before the Kerberos
// library reads them by path. The library opens them blocking and trusts
// what it finds: a FIFO in place of one would hold its reader for ever. So
// the file is first opened here without blocking and must be a regular file
// of at most MAX_KERBEROS_FILE_SIZE bytes; the library stays the reader.
// A keytab's record framing is also walked here (sizes only, no key bytes
// read), so that a scan that stops short of the file's end is known as
// damage rather than taken for the end of the keytab.
#pragma once

// Debian's com_err header has no C++ linkage block of its own.
extern "C" {
#include <et/com_err.h>
}
#include <krb5.h>

#include <cstddef>
#include <string>
#include <vector>

namespace vexo {

// Far beyond any real keytab or cache.
constexpr std::size_t MAX_KERBEROS_FILE_SIZE = 64u * 1024u * 1024u;

// 0 when a FILE cache may go to the library: no file at its path (the
// library reports that itself) or a regular file within the bound; a cache
// of another type is always 0. Else KRB5_FCC_NOFILE, with the library's
// extended message naming the file and the reason (also logged at DEBUG
// on "base.kerberos.krb5cache").
krb5_error_code checkCCacheFile(krb5_context context, krb5_ccache cache);

// The path of a FILE or WRFILE keytab name ("WRFILE:/etc/krb5.keytab",
// "/etc/krb5.keytab"); empty for other types.
std::string keytabFilePath(const std::string& name);

// Where the records of a keytab file lie, read from its size fields.
struct KeytabLayout {
    bool known = false;          // a file of a version this walk reads
    std::vector<long> entries;   // offset of each entry's size field, in order
    long brokenAt = -1;          // offset from which the rest forms no record; -1 when none
};

// The layout of the keytab file open on fd (read with pread; the offset is
// left alone). Version 0x0501 sizes are in host order, 0x0502 big-endian;
// a negative size is a deleted record of that many bytes; a zero size ends
// the records, and only zero bytes may follow it.
KeytabLayout keytabLayout(int fd);

// Opens the keytab at path as the checks require: the descriptor (>= 0) of
// a regular file within the bound; -1 with error 0 when there is no file to
// check (missing or unreadable: the library reports it), or -1 with error
// ENOENT when the file is refused (logged at DEBUG on
// "base.kerberos.keytab" with the reason).
int openKeytabFile(const std::string& path, krb5_error_code& error);

// openKeytabFile for a caller that then hands the keytab to the library by
// name: 0, or ENOENT when the file is refused.
krb5_error_code checkKeytabFile(const std::string& path);

}  // namespace vexo
