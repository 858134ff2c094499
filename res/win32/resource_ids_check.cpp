// The resource script takes its ids from a C header, the program from res/resources.h:
// a change to one of them that misses the other stops the build here.

#include "res/resources.h"
#include "res/win32/resource_ids.h"

static_assert(CORVANE_IDS_SOCKETS_INIT_FAILED == corvane::res::IDS_SOCKETS_INIT_FAILED);
static_assert(CORVANE_IDR_MAINFRAME == corvane::res::IDR_MAINFRAME);
