// What the domain peer tests share: the sandbox's hosts file (localhost
// only), and the lab's controller and the site it says it is in.
#pragma once

namespace vexo::test {

inline constexpr char HOSTS[] = "127.0.0.1 localhost\n";
inline constexpr char DC[] = "dc1.vexolab.test";
inline constexpr char SITE[] = "Default-First-Site-Name";

}  // namespace vexo::test
