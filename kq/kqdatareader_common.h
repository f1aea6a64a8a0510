// What the data reader's sources share: its channel and the principal that
// stands for every user.
#pragma once

#include "runtime/log.h"

namespace vexo::sam::datareader_detail {

inline constexpr const char* kAllUsers = "all users";

inline LoggerPtr readerLogger() { return getLogger("kq.datareader"); }

}  // namespace vexo::sam::datareader_detail
