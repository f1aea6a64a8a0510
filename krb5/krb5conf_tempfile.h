// The temporary replacement of a krb5.conf and the section-wise copy that
// fills it (internal to the Kerberos component): the file is created fresh
// with mode 0644, written whole and synced, and removed again unless it was
// renamed into place.
#pragma once

#include <functional>
#include <istream>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace vexo::krb5conf {

class TempConf {
public:
    // Creates path (whatever stood there is removed first). valid() tells
    // whether it worked; error() holds errno otherwise.
    explicit TempConf(std::string path);
    ~TempConf();
    TempConf(const TempConf&) = delete;
    TempConf& operator=(const TempConf&) = delete;

    bool valid() const { return m_fd >= 0; }
    int error() const { return m_error; }
    const std::string& path() const { return m_path; }
    // Writes content, syncs and closes; raises IOException "cannot write
    // temporary conf file %s: %s" (the file removed) on any failure.
    void complete(const std::string& content);
    // The file was renamed away (or is to stay): the destructor leaves it.
    void release() { m_owned = false; }

private:
    std::string m_path;
    int m_fd = -1;
    int m_error = 0;
    bool m_owned = false;
};

// Copies text to out line by line, each line with a line feed. A line that
// begins with one of headers (letter case ignored) is written and then
// handed, with the header's index, to edit, which reads the section from
// the stream and returns with the next line in `line` or with `eof` set.
// Returns the indexes of the headers met.
using SectionEdit = std::function<void(size_t header, std::istream& in, std::string& line, bool& eof)>;
std::set<size_t> copySections(const std::string& text, std::ostream& out, const std::vector<const char*>& headers,
                              const SectionEdit& edit);

// Closes the subsections that out's text leaves open at its end, so that
// sections appended after it stand at the top level.
void closeOpenBlocks(std::ostringstream& out);

}  // namespace vexo::krb5conf
