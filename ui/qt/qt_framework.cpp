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

namespace {

std::u16string g_appName = u"corvane";

std::u16string NameFromPath(const std::string& path) {
    std::string name = path.substr(path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/') + 1);
    if (auto dot = name.find_last_of('.'); dot != std::string::npos && dot > 0) {
        name.erase(dot);
    }
    return FromQString(QString::fromLocal8Bit(name.c_str()));
}

constexpr char16_t kHelpText[] =
    u"Corvane looks at the network from this machine.\n\n"
    u"Type a host name, an address or a whole URL into the Host name field; only its host part is used.\n\n"
    u"Resolve: every address of the host from the system resolver (with the canonical name and the time "
    u"taken), the first IPv4 address from the legacy resolver, and the A records of a direct DNS query "
    u"that bypasses every cache.\n"
    u"Ping: five ICMP echo requests to the host of the last Resolve, then the minimum, average and maximum "
    u"round-trip time. The button becomes Stop while it runs.\n"
    u"TraceRT: the route to the host of the last Resolve, one line per router with its name and times, "
    u"from up to three probes per hop. A probe that fails ends its hop with an error line, so a silent "
    u"hop costs one 30 s wait. The button becomes Stop while it runs.\n"
    u"Own IP: this machine's IPv4 addresses with their names.\n"
    u"Clear Cache: flushes the system's DNS cache.\n"
    u"Copy last IP: puts the last IPv4 address that the system resolver gave in a Resolve on the "
    u"clipboard as a URL; the legacy resolver's and the direct query's addresses do not count.\n\n"
    u"IPv4 only and IPv6 only choose the address family that Resolve asks the system resolver for. "
    u"Alternate makes Resolve run the direct DNS query alone.";

}  // namespace

std::u16string CWinApp::AppName() const {
    return g_appName;
}

int CWinApp::ExitInstance() {
    return 0;
}

std::u16string ApplicationName() {
    return g_appName;
}

int RunApplication(CWinApp& app, const char* programPath) {
    g_appName = NameFromPath(programPath ? programPath : "corvane");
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
    QMessageBox box(QMessageBox::Information, ToQString(g_appName + u" help"), ToQString(kHelpText),
                    QMessageBox::Ok);
    box.exec();
}

}  // namespace corvane::ui
