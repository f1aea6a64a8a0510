// What the store asks of Berkeley DB's native interface (its own header
// clashes with the 1.85 one the store's calls use): the library's verifier
// over a file the store is about to trust, and the library's diagnostics.
#pragma once

#include <chrono>
#include <string>

namespace vexo {

// The verdict of checkStoreFile: empty when the library's verifier passed
// the file, else why it did not ("refused by the library's verifier", "the
// verifier did not end within 12 s", "the verifier ended by signal 11").
struct StoreCheck {
    std::string failure;
    // The check could not be made (no pipe or child, or a verifier starved
    // of the processor until its deadline): the failure says nothing of the
    // file.
    bool unchecked = false;
    bool sound() const { return failure.empty(); }
};

// The time a check of a file of that many bytes may take: 10 s, and one
// more second for every 16 MiB (the verifier reads about ten times that
// much in a second).
std::chrono::milliseconds storeCheckLimit(long long fileSize);

// Runs the library's verifier over the file in a child process and waits
// for it at most limit: the library is not hardened against damaged pages
// (one may make it loop for ever or crash), so a file must pass before the
// store opens it in mode 1. The verifier's messages are logged on
// "util.dbstore" at WARN.
StoreCheck checkStoreFile(const std::string& name, std::chrono::milliseconds limit);

// Sends the diagnostics of an open handle (the native handle behind the
// 1.85 one) to "util.dbstore" at WARN instead of the process's standard
// error.
void routeLibraryDiagnostics(void* nativeHandle);

}  // namespace vexo
