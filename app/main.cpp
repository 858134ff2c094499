// Corvane: the network diagnostic window.

#include "app/corvane_app.h"
#include "sys/modules.h"

namespace {
corvane::CCorvaneApp theApp;
}

int main(int, char** argv) {
    sys::RestrictLibrarySearchToSystem();
    return corvane::ui::RunApplication(theApp, argv[0]);
}
