#pragma once

// What the module table needs from the platform: its built-in modules, by name, with their
// entry points. Each platform folder defines BuiltinModules().

#include <utility>
#include <vector>

#include "sys/modules.h"

namespace sys {

std::vector<std::pair<std::u16string, ModuleEntries>> BuiltinModules();

}  // namespace sys
