#pragma once

#include "sys/types.h"

namespace sys {

// The program's own message table: a short English sentence for every code it can
// produce, without a line break; null for a code the table does not know.
const char16_t* MessageTableText(DWORD code);

}  // namespace sys
