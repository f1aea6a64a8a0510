/* C linkage guards shared by the framework's headers, so that the C++ test
 * suites can include them directly. */
#ifndef PELKIT_PKW_CDECL_H
#define PELKIT_PKW_CDECL_H

#ifdef __cplusplus
#define PKW_BEGIN_DECLS extern "C" {
#define PKW_END_DECLS }
#else
#define PKW_BEGIN_DECLS
#define PKW_END_DECLS
#endif

#endif
