#include "app/corvane_dlg.h"

#include <array>
#include <iterator>

#include "core/code_page.h"
#include "core/host_name.h"
#include "icmp/ping_worker.h"
#include "local/own_ip.h"
#include "res/resources.h"
#include "resolve/resolve_report.h"
#include "sys/kernel.h"
#include "sys/process.h"
#include "sys/sync.h"
#include "trace/trace_worker.h"
#include "ui/framework.h"

namespace corvane {

namespace {

constexpr char16_t kPleaseWait[] = u"Please wait ...";
constexpr char16_t kStopCaption[] = u"Stop";
constexpr char16_t kPingCaption[] = u"Ping";
constexpr char16_t kTraceCaption[] = u"TraceRT";
constexpr sys::DWORD kFirstVersionWithAlternate = 5;
constexpr std::size_t kCommandLineUnits = 260;

const std::array<ui::MessageMapEntry<CCorvaneDlg>, 8> kMessageMap = {{
    {res::IDC_RESOLVE, &CCorvaneDlg::OnResolve},
    {res::IDC_IPV4_ONLY, &CCorvaneDlg::OnIPv4Only},
    {res::IDC_IPV6_ONLY, &CCorvaneDlg::OnIPv6Only},
    {res::IDC_CLEAR_CACHE, &CCorvaneDlg::OnClearCache},
    {res::IDC_COPY_LAST_IP, &CCorvaneDlg::OnCopyLastIp},
    {res::IDC_PING, &CCorvaneDlg::OnPing},
    {res::IDC_TRACERT, &CCorvaneDlg::OnTraceRt},
    {res::IDC_OWN_IP, &CCorvaneDlg::OnOwnIp},
}};

void PingRoutine(std::shared_ptr<WorkerChannel> channel) {
    PingThreadProc(std::move(channel));
}

void TraceRoutine(std::shared_ptr<WorkerChannel> channel) {
    TraceThreadProc(std::move(channel));
}

}  // namespace

CCorvaneDlg::CCorvaneDlg()
    : ui::CDialog(res::MainDialogTemplate())
    , m_shared(std::make_shared<DialogShared>())
    , m_mailbox(std::make_shared<Mailbox>()) {
}

CCorvaneDlg::~CCorvaneDlg() {
    {
        std::lock_guard lock(m_mailbox->mutex);
        m_mailbox->dialog = nullptr;
    }
    // A worker never outlives the state it uses: the shared state is co-owned, and every
    // channel is stopped so that nothing more is written or sent.
    EndWorkers(std::chrono::milliseconds(0));
}

void CCorvaneDlg::AttachWindow(ui::DialogWindow* window) {
    ui::CDialog::AttachWindow(window);
    std::deque<std::pair<std::shared_ptr<WorkerChannel>, unsigned>> undelivered;
    {
        std::lock_guard lock(m_mailbox->mutex);
        m_mailbox->dialog = window ? this : nullptr;
        if (window == nullptr) {
            undelivered.swap(m_mailbox->pending);
        }
    }
    // Notifications that the window did not get to: their workers must not wait for it.
    for (auto& [channel, wParam] : undelivered) {
        channel->Acknowledge();
    }
}

bool CCorvaneDlg::OnCommand(int id) {
    return Dispatch<CCorvaneDlg>(kMessageMap, id);
}

void CCorvaneDlg::DoDataExchange(ui::CDataExchange& exchange) {
    ui::CDialog::DoDataExchange(exchange);
    ui::DDX_Control(exchange, res::IDC_RESULTS, m_editResults);
    ui::DDX_Control(exchange, res::IDC_IPV4_ONLY, m_checkIPv4Only);
    ui::DDX_Control(exchange, res::IDC_IPV6_ONLY, m_checkIPv6Only);
    ui::DDX_Control(exchange, res::IDC_HOST, m_comboHost);
    ui::DDX_Check(exchange, res::IDC_ALTERNATE, m_bAlternate);
}

bool CCorvaneDlg::OnInitDialog() {
    ui::CDialog::OnInitDialog();
    sys::OSVERSIONINFOW version{};
    version.dwOSVersionInfoSize = sizeof version;
    sys::GetVersionExW(&version);
    if (version.dwMajorVersion < kFirstVersionWithAlternate) {
        Window().EnableItem(res::IDC_ALTERNATE, false);
        m_bAlternate = 0;
    }
    return true;
}

void CCorvaneDlg::ShowReport() {
    std::u16string text;
    {
        std::lock_guard lock(m_shared->mutex);
        text = m_shared->output.Text();
    }
    m_editResults.SetWindowText(text);
}

void CCorvaneDlg::OnResolve() {
    UpdateData(true);
    m_editResults.SetWindowText(kPleaseWait);
    UpdateData(false);
    Window().Repaint();
    std::u16string host = m_comboHost.GetWindowText();
    m_comboHost.AddString(host);  // as typed, every time

    NormalizeHostName(host);
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->host = host;
    }
    // The report is built aside and then put in place, so the lock is never held across
    // the resolvers' waits.
    ReportText report;
    ResolveHostName(host, m_checkIPv4Only.GetCheck() != 0, m_checkIPv6Only.GetCheck() != 0, m_bAlternate != 0,
                    report, m_strLastUrl);
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->output = report;
    }
    ShowReport();
    UpdateData(false);
    Window().Repaint();
}

void CCorvaneDlg::OnIPv4Only() {
    UpdateData(true);
    if (m_checkIPv4Only.GetCheck() && m_checkIPv6Only.GetCheck()) {
        m_checkIPv6Only.SetCheck(ui::BST_UNCHECKED);
    }
    UpdateData(false);
}

void CCorvaneDlg::OnIPv6Only() {
    UpdateData(true);
    if (m_checkIPv4Only.GetCheck() && m_checkIPv6Only.GetCheck()) {
        m_checkIPv4Only.SetCheck(ui::BST_UNCHECKED);
    }
    UpdateData(false);
}

// Runs the platform's flush command hidden and waits for it, for a bounded time: a command
// that hangs is left to end on its own, its handles closed. A command that cannot start
// does nothing, silently.
void CCorvaneDlg::OnClearCache() {
    std::u16string application;
    if (!sys::FlushDnsApplicationName(application)) {
        return;
    }
    sys::STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = sys::STARTF_USESHOWWINDOW;
    startup.wShowWindow = sys::SW_HIDE;
    sys::PROCESS_INFORMATION process{};
    std::array<sys::WCHAR, kCommandLineUnits> commandLine{};
    std::u16string_view command(sys::kFlushDnsCommandLine);
    command.copy(commandLine.data(), std::min(command.size(), commandLine.size() - 1));
    if (!sys::CreateProcessW(application.empty() ? nullptr : application.c_str(), commandLine.data(), nullptr,
                             nullptr, sys::FALSE, sys::DETACHED_PROCESS, nullptr, nullptr, &startup, &process)) {
        return;
    }
    sys::WaitForSingleObject(process.hProcess, sys::kFlushWaitMilliseconds);
    sys::CloseHandle(process.hProcess);
    if (process.hThread) {
        sys::CloseHandle(process.hThread);
    }
}

// The last address as a URL, as 8-bit text; the empty text before any Resolve printed one.
// The buffer is as large as the conversion says it needs: no fixed number of bytes per
// code unit holds for every code page.
void CCorvaneDlg::OnCopyLastIp() {
    std::string text;
    if (!m_strLastUrl.empty()) {
        const unsigned codePage = ConversionCodePage();
        const int bytes =
            sys::WideCharToMultiByte(codePage, 0, m_strLastUrl.c_str(), -1, nullptr, 0, nullptr, nullptr);
        if (bytes > 0) {
            text.assign(static_cast<std::size_t>(bytes), '\0');
            const int written = sys::WideCharToMultiByte(codePage, 0, m_strLastUrl.c_str(), -1, text.data(), bytes,
                                                         nullptr, nullptr);
            text.resize(written > 0 ? static_cast<std::size_t>(written - 1) : 0);
        }
    }
    ui::SetClipboardText(text);
}

void CCorvaneDlg::OnOwnIp() {
    try {
        ReportOwnIp(*m_shared);
    } catch (const CNotSupportedException& error) {
        const std::string what = error.what();
        ui::MessageBox(std::u16string(what.begin(), what.end()), ui::ApplicationName(), ui::MessageIcon::Stop);
        return;
    }
    ShowReport();
    UpdateData(false);
    Window().Repaint();
}

void CCorvaneDlg::OnPing() {
    OnWorkerButton(m_hPingThread, res::IDC_PING, res::IDC_TRACERT, kPingCaption, &PingRoutine);
}

void CCorvaneDlg::OnTraceRt() {
    OnWorkerButton(m_hTraceThread, res::IDC_TRACERT, res::IDC_PING, kTraceCaption, &TraceRoutine);
}

void CCorvaneDlg::OnWorkerButton(std::unique_ptr<WorkerRun>& run, int buttonId, int otherButtonId,
                                 const char16_t* caption, WorkerRoutine routine) {
    UpdateData(true);
    m_editResults.SetWindowText(kPleaseWait);
    if (run) {
        StopWorker(run, otherButtonId, buttonId, caption);
    } else {
        StartWorker(run, otherButtonId, routine, buttonId);
    }
    UpdateData(false);
    Window().Repaint();
}

void CCorvaneDlg::StartWorker(std::unique_ptr<WorkerRun>& run, int otherButtonId, WorkerRoutine routine,
                              int buttonId) {
    Window().SetItemText(buttonId, kStopCaption);
    for (int id : {otherButtonId, res::IDC_RESOLVE, res::IDC_COPY_LAST_IP, ui::kIdOk}) {
        Window().EnableItem(id, false);
    }
    auto started = std::make_unique<WorkerRun>();
    std::weak_ptr<Mailbox> mailbox = m_mailbox;
    started->channel = WorkerChannel::Create(
        m_shared, [mailbox](const std::shared_ptr<WorkerChannel>& channel, unsigned wParam) {
            auto box = mailbox.lock();
            if (!box) {
                return;
            }
            {
                std::lock_guard lock(box->mutex);
                if (box->dialog == nullptr) {
                    return;
                }
                box->pending.emplace_back(channel, wParam);
            }
            ui::PostToUiThread([mailbox] { DrainMailbox(mailbox); });
        });
    if (started->channel) {
        started->thread = WorkerThread::Start([channel = started->channel, routine] { routine(channel); });
    }
    if (started->thread) {
        run = std::move(started);
    }
}

void CCorvaneDlg::StopWorker(std::unique_ptr<WorkerRun>& run, int otherButtonId, int buttonId,
                             const char16_t* caption) {
    run->channel->Stop([](ReportText& report) { report.Append(u"Stopped.\r\n"); });
    Retire(std::move(run));
    Window().SetItemText(buttonId, caption);
    for (int id : {otherButtonId, res::IDC_RESOLVE, res::IDC_COPY_LAST_IP, ui::kIdOk}) {
        Window().EnableItem(id, true);
    }
    ShowReport();
}

void CCorvaneDlg::DrainMailbox(const std::weak_ptr<Mailbox>& mailbox) {
    CCorvaneDlg* dialog = nullptr;
    if (auto box = mailbox.lock()) {
        std::lock_guard lock(box->mutex);
        dialog = box->dialog;
    }
    // A dialog and its window go only on this thread, so the one read here is still there.
    if (dialog) {
        dialog->DrainNotifications();
    }
}

void CCorvaneDlg::DrainNotifications() {
    for (;;) {
        std::pair<std::shared_ptr<WorkerChannel>, unsigned> next;
        {
            std::lock_guard lock(m_mailbox->mutex);
            if (m_mailbox->pending.empty()) {
                return;
            }
            next = std::move(m_mailbox->pending.front());
            m_mailbox->pending.pop_front();
        }
        HandleNotification(next.first, next.second);
    }
}

void CCorvaneDlg::HandleNotification(const std::shared_ptr<WorkerChannel>& channel, unsigned wParam) {
    const bool current = (m_hPingThread && m_hPingThread->channel == channel)
                         || (m_hTraceThread && m_hTraceThread->channel == channel);
    // A notification that was on its way when its worker was stopped changes nothing.
    if (current && !channel->Stopped() && HasWindow()) {
        OnWorkerNotify(wParam);
    }
    channel->Acknowledge();
}

int CCorvaneDlg::OnWorkerNotify(unsigned wParam) {
    ShowReport();
    if (wParam == 1) {
        if (m_hTraceThread) {
            Retire(std::move(m_hTraceThread));
        }
        if (m_hPingThread) {
            Retire(std::move(m_hPingThread));
        }
        Window().SetItemText(res::IDC_TRACERT, kTraceCaption);
        Window().EnableItem(res::IDC_TRACERT, true);
        Window().SetItemText(res::IDC_PING, kPingCaption);
        Window().EnableItem(res::IDC_PING, true);
        for (int id : {res::IDC_RESOLVE, res::IDC_COPY_LAST_IP, ui::kIdOk}) {
            Window().EnableItem(id, true);
        }
    }
    UpdateData(false);
    Window().Repaint();
    return 1;
}

void CCorvaneDlg::Retire(std::unique_ptr<WorkerRun> run) {
    // Workers that have ended are let go; the others are kept until the dialog ends.
    std::erase_if(m_retired, [](const std::unique_ptr<WorkerRun>& old) { return old->thread->Finished(); });
    m_retired.push_back(std::move(run));
}

bool CCorvaneDlg::EndWorkers(std::chrono::milliseconds limit) {
    if (m_hPingThread) {
        Retire(std::move(m_hPingThread));
    }
    if (m_hTraceThread) {
        Retire(std::move(m_hTraceThread));
    }
    for (auto& run : m_retired) {
        run->channel->Stop();
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool allEnded = true;
    for (auto& run : m_retired) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        allEnded = run->thread->WaitFor(std::max(left, std::chrono::milliseconds(0))) && allEnded;
    }
    if (allEnded) {
        m_retired.clear();
    }
    return allEnded;
}

std::size_t CCorvaneDlg::NotificationsWaiting() const {
    std::lock_guard lock(m_mailbox->mutex);
    return m_mailbox->pending.size();
}

std::u16string CCorvaneDlg::Host() const {
    std::lock_guard lock(m_shared->mutex);
    return m_shared->host;
}

std::u16string CCorvaneDlg::Output() const {
    std::lock_guard lock(m_shared->mutex);
    return m_shared->output.Text();
}

}  // namespace corvane
