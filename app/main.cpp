// Corvane: the network diagnostic window.

#include "app/corvane_app.h"
#include "sys/modules.h"
#include "sys/process.h"

namespace {
corvane::CCorvaneApp theApp;
}

int main(int, char** argv) {
    sys::RestrictLibrarySearchToSystem();
    sys::AnnounceRunningProgram();
    return corvane::ui::RunApplication(theApp, argv[0]);
}
