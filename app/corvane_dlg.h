#pragma once

// The main dialog: the state the commands and the two workers share, the frame around
// every command, the start, stop and notification protocol of the workers, and the busy
// state of the buttons.

#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/worker_channel.h"
#include "core/worker_thread.h"
#include "ui/dialog.h"

namespace corvane {

class CCorvaneDlg final : public ui::CDialog {
public:
    CCorvaneDlg();
    ~CCorvaneDlg() override;

    bool OnInitDialog() override;
    bool OnCommand(int id) override;
    void AttachWindow(ui::DialogWindow* window) override;

    void OnResolve();
    void OnIPv4Only();
    void OnIPv6Only();
    void OnClearCache();
    void OnCopyLastIp();
    void OnPing();
    void OnTraceRt();
    void OnOwnIp();
    // The WM_APP notification of the running worker: 0 when its report grew, 1 when it
    // has finished.
    int OnWorkerNotify(unsigned wParam);

    // Stops every worker that still runs and gives them up to limit to end; false when one
    // is still inside a system call then.
    bool EndWorkers(std::chrono::milliseconds limit);

    // For the window's observers (tests): the shared state and the members.
    std::u16string Host() const;
    std::u16string Output() const;
    const std::u16string& LastUrl() const { return m_strLastUrl; }
    bool PingRunning() const { return m_hPingThread != nullptr; }
    bool TraceRunning() const { return m_hTraceThread != nullptr; }
    // Notifications that a worker has handed over and the window has not handled yet.
    std::size_t NotificationsWaiting() const;
    int Alternate() const { return m_bAlternate; }

protected:
    void DoDataExchange(ui::CDataExchange& exchange) override;

private:
    struct WorkerRun {
        std::shared_ptr<WorkerChannel> channel;
        std::unique_ptr<WorkerThread> thread;
    };
    using WorkerRoutine = void (*)(std::shared_ptr<WorkerChannel>);

    // Hands the workers' notifications to the user-interface thread for as long as the
    // dialog has a window; the channels reach it through a weak reference, so a late
    // notification never reaches a dialog or a window that is gone. The notifications
    // travel through its queue, under its own lock, which is never held while anything
    // else is waited for: a worker posts the drain to the user-interface thread after it
    // has let go of the lock.
    struct Mailbox {
        std::mutex mutex;
        CCorvaneDlg* dialog = nullptr;  // set while the dialog has a window
        std::deque<std::pair<std::shared_ptr<WorkerChannel>, unsigned>> pending;
    };

    void OnWorkerButton(std::unique_ptr<WorkerRun>& run, int buttonId, int otherButtonId, const char16_t* caption,
                        WorkerRoutine routine);
    void StartWorker(std::unique_ptr<WorkerRun>& run, int otherButtonId, WorkerRoutine routine, int buttonId);
    void StopWorker(std::unique_ptr<WorkerRun>& run, int otherButtonId, int buttonId, const char16_t* caption);
    // On the user-interface thread: the dialog's drain, if the mailbox still has one.
    static void DrainMailbox(const std::weak_ptr<Mailbox>& mailbox);
    void DrainNotifications();
    void HandleNotification(const std::shared_ptr<WorkerChannel>& channel, unsigned wParam);
    void Retire(std::unique_ptr<WorkerRun> run);
    void ShowReport();

    std::u16string m_strLastUrl;
    std::unique_ptr<WorkerRun> m_hTraceThread;
    std::unique_ptr<WorkerRun> m_hPingThread;
    // m_strHost and m_strOutput, under the lock every worker uses.
    std::shared_ptr<DialogShared> m_shared;
    ui::CEdit m_editResults;
    ui::CButton m_checkIPv4Only;
    ui::CButton m_checkIPv6Only;
    ui::CComboBox m_comboHost;
    int m_bAlternate = 0;

    std::shared_ptr<Mailbox> m_mailbox;
    // Workers that were stopped or have finished but may still be winding down.
    std::vector<std::unique_ptr<WorkerRun>> m_retired;
};

}  // namespace corvane
