// Corvane: the network diagnostic window.

#include "app/corvane_app.h"

namespace {
corvane::CCorvaneApp theApp;
}

int main(int, char** argv) {
    return corvane::ui::RunApplication(theApp, argv[0]);
}
