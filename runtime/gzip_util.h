// Whole-file copies into and out of gzip format, in 16384-byte blocks.
#pragma once

namespace vexo {

// 0 after a completed copy. -1 when the source does not exist (nothing is
// written); non-zero for a null path, a file that cannot be opened, a failed
// read, a short write or a failed close. On failure after the destination
// was created, the partial destination is removed. A link at the
// destination is not followed.
int gzipFile(const char* source, const char* destination);
int gunzipFile(const char* source, const char* destination);

}  // namespace vexo
