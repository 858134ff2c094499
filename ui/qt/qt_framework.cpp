// The application frame on Qt: the QApplication of the process, modal runs, posts to the
// user-interface thread, message boxes, the clipboard and the help page.

#include <QApplication>
#include <QClipboard>
#include <QIcon>
#include <QMessageBox>
#include <QMimeData>

#include <string>

#include "res/resources.h"
#include "ui/framework.h"
#include "ui/qt/qt_dialog_window.h"
#include "ui/qt/qt_text.h"

namespace corvane::ui {

int RunApplication(CWinApp& app, const char* programPath) {
    SetApplicationName(
        NameFromProgramPath(FromQString(QString::fromLocal8Bit(programPath ? programPath : "corvane")), u"/"));
    // The program reads no command line: the window system gets the program's name only.
    static std::string program = programPath ? programPath : "corvane";
    static char* arguments[] = {program.data(), nullptr};
    static int count = 1;
    QApplication application(count, arguments);
    QIcon icon(QString::fromLatin1(res::kIconScalable));
    for (const char* size : res::kIconSizes) {
        icon.addFile(QString::fromLatin1(size));
    }
    QApplication::setWindowIcon(icon);
    // InitInstance returns FALSE after the dialog's run and after a failed start alike: in
    // neither case does a message loop follow. Only the application knows which it was.
    app.InitInstance();
    return app.ExitInstance();
}

int RunModal(CDialog& dialog) {
    QtDialogWindow window(dialog);
    window.Initialize();
    return window.exec();
}

void PostToUiThread(std::function<void()> task) {
    if (QCoreApplication* application = QCoreApplication::instance()) {
        QMetaObject::invokeMethod(application, std::move(task), Qt::QueuedConnection);
    }
}

void MessageBox(std::u16string_view text, std::u16string_view caption, MessageIcon icon) {
    QMessageBox box(icon == MessageIcon::Stop ? QMessageBox::Critical : QMessageBox::NoIcon, ToQString(caption),
                    ToQString(text), QMessageBox::Ok);
    box.exec();
}

bool SetClipboardText(const std::string& text) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (clipboard == nullptr) {
        return false;
    }
    auto* data = new QMimeData;
    data->setData(QStringLiteral("text/plain"), QByteArray(text.data(), static_cast<qsizetype>(text.size())));
    clipboard->setMimeData(data);
    return true;
}

void ShowHelp() {
    QMessageBox box(QMessageBox::Information, ToQString(ApplicationName() + u" help"), ToQString(res::HelpText()),
                    QMessageBox::Ok);
    box.exec();
}

}  // namespace corvane::ui
