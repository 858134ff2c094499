#include "app/corvane_app.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "app/corvane_dlg.h"
#include "res/resources.h"
#include "sys/winsock.h"

namespace corvane {

namespace {

constexpr sys::WORD kSocketVersion = 0x0101;
// A stopped worker ends at once unless it is inside a name look-up; closing the window
// waits this long for it, then ends the process without it.
constexpr std::chrono::milliseconds kWorkerGrace{800};
// The exit status of a run that ended at the start-up failure's message box.
constexpr int kExitStartFailed = 1;

}  // namespace

int CCorvaneApp::InitInstance() {
    m_bStartFailed = false;
    sys::WSADATA data{};
    const bool started = sys::WSAStartup(kSocketVersion, &data) == 0;
    if (!started || data.wVersion != kSocketVersion) {
        if (started) {
            sys::WSACleanup();
        }
        ui::MessageBox(res::LoadString(res::IDS_SOCKETS_INIT_FAILED), AppName());
        m_bStartFailed = true;
        return 0;
    }
    // The socket layer stays started for the life of the process.
    {
        CCorvaneDlg dialog;
        dialog.DoModal();
        if (!dialog.EndWorkers(kWorkerGrace)) {
            // A worker still in a system call must not see the process torn down under it.
            std::fflush(nullptr);
            std::_Exit(0);
        }
    }
    return 0;
}

int CCorvaneApp::ExitInstance() {
    return m_bStartFailed ? kExitStartFailed : 0;
}

}  // namespace corvane
