// Defaults shared by the editors of host configuration files.
#pragma once

namespace vexo {

// Whether built-in editing of a host configuration file is on when its
// switch is not configured ("agentrix.krb5.autoedit" and its kin): on.
bool defaultAutoEdit();

}  // namespace vexo
