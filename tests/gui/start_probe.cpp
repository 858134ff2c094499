// The window program's start as a process of its own, with the socket layer's answer
// scripted: the first argument "refuse" makes WSAStartup fail, anything else lets it start
// at version 1.1. Every window that appears is closed as a user would close it, and named
// on standard output, so the test that runs this program sees what was shown and the exit
// status that followed.

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <cstdio>
#include <string>

#include "app/corvane_app.h"
#include "sys/errors.h"
#include "sys/winsock.h"
#include "tests/support/module_hooks.h"
#include "ui/framework.h"
#include "ui/qt/qt_dialog_window.h"

namespace {

bool g_refuse = false;

void CloseShownWindows() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (!widget->isVisible()) {
            continue;
        }
        if (auto* box = qobject_cast<QMessageBox*>(widget)) {
            std::printf("message box: %s\n", box->text().toUtf8().constData());
            box->button(QMessageBox::Ok)->click();
        } else if (dynamic_cast<corvane::ui::QtDialogWindow*>(widget) != nullptr) {
            std::printf("dialog: %s\n", widget->windowTitle().toUtf8().constData());
            widget->close();
        }
        std::fflush(stdout);
    }
}

// The application object exists by the time the socket layer is started, so this is where
// the closing of windows can begin.
int ScriptedStartup(sys::WORD, sys::WSADATA* data) {
    auto* sweeper = new QTimer(QApplication::instance());
    QObject::connect(sweeper, &QTimer::timeout, &CloseShownWindows);
    sweeper->start(10);
    data->wVersion = 0x0101;
    data->wHighVersion = 0x0202;
    return g_refuse ? static_cast<int>(sys::WSASYSNOTREADY) : 0;
}

}  // namespace

int main(int argc, char** argv) {
    g_refuse = argc > 1 && std::string(argv[1]) == "refuse";
    corvane::testing::ScopedEntryOverride startup(sys::kSocketModule, "WSAStartup",
                                                  sys::AsFarProc(&ScriptedStartup));
    corvane::CCorvaneApp app;
    return corvane::ui::RunApplication(app, argv[0]);
}
