#include "hostconfig/file_guards.h"

#include <unistd.h>

namespace vexo {

AutoFileDelete::~AutoFileDelete()
{
    if (!m_path.empty()) {
        (void)::unlink(m_path.c_str());
    }
}

FileDescriptor::~FileDescriptor()
{
    if (m_fd != -1) {
        (void)::close(m_fd);
    }
}

}  // namespace vexo
