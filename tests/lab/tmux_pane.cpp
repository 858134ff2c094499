#include "tests/lab/tmux_pane.h"

#include <unistd.h>

#include <atomic>
#include <sstream>
#include <thread>

namespace corvane::lab {

namespace {

constexpr auto kTmuxLimit = std::chrono::seconds(10);
constexpr auto kPoll = std::chrono::milliseconds(50);

std::atomic<int> g_panes{0};

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        while (!line.empty() && line.back() == ' ') line.pop_back();
        lines.push_back(line);
    }
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
}

}  // namespace

bool TmuxPane::Available(std::string* why) {
    if (FindProgram("tmux").empty()) {
        if (why) *why = "tmux is not installed (scripts/install-deps.sh installs it)";
        return false;
    }
    return true;
}

TmuxPane::TmuxPane(const std::vector<std::string>& argv, int width, int height)
    : m_tmux(FindProgram("tmux")),
      m_socket("corvane-" + std::to_string(::getpid()) + "-" + std::to_string(g_panes++)) {
    if (m_tmux.empty()) throw LabError("tmux is not installed");
    std::vector<std::string> args{"-f", "/dev/null", "new-session", "-d", "-x", std::to_string(width), "-y",
                                  std::to_string(height), "--"};
    args.insert(args.end(), argv.begin(), argv.end());
    const CommandResult started = Tmux(args);
    if (!started.Ok()) throw LabError("tmux new-session: " + started.Describe());
    // The window keeps the size given, whatever clients attach.
    Tmux({"set-option", "-g", "window-size", "manual"});
    Tmux({"set-option", "-g", "history-limit", "2000"});
}

TmuxPane::~TmuxPane() {
    Tmux({"kill-server"});
}

CommandResult TmuxPane::Tmux(const std::vector<std::string>& args) const {
    std::vector<std::string> argv{m_tmux, "-L", m_socket};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunCommand(argv, kTmuxLimit);
}

void TmuxPane::SendKeys(const std::vector<std::string>& keys, bool literal) {
    std::vector<std::string> args{"send-keys", "-t", "0"};
    if (literal) args.push_back("-l");
    args.insert(args.end(), keys.begin(), keys.end());
    const CommandResult sent = Tmux(args);
    if (!sent.Ok()) throw LabError("tmux send-keys: " + sent.Describe());
}

void TmuxPane::TypeLine(const std::string& line) {
    SendKeys({line}, true);
    SendKeys({"Enter"});
}

void TmuxPane::Resize(int width, int height) {
    const CommandResult resized =
        Tmux({"resize-window", "-t", "0", "-x", std::to_string(width), "-y", std::to_string(height)});
    if (!resized.Ok()) throw LabError("tmux resize-window: " + resized.Describe());
}

pid_t TmuxPane::Pid() const {
    const CommandResult shown = Tmux({"display-message", "-p", "-t", "0", "#{pane_pid}"});
    if (!shown.Ok()) throw LabError("tmux display-message: " + shown.Describe());
    return static_cast<pid_t>(std::stol(shown.out));
}

std::vector<std::string> TmuxPane::Screen() const {
    const CommandResult captured = Tmux({"capture-pane", "-p", "-t", "0"});
    if (!captured.Ok()) throw LabError("tmux capture-pane: " + captured.Describe());
    return Lines(captured.out);
}

std::vector<std::string> TmuxPane::WithScrollback() const {
    const CommandResult captured = Tmux({"capture-pane", "-p", "-t", "0", "-S", "-"});
    if (!captured.Ok()) throw LabError("tmux capture-pane: " + captured.Describe());
    return Lines(captured.out);
}

std::vector<std::string> TmuxPane::WaitFor(const std::function<bool(const std::vector<std::string>&)>& ready,
                                           std::chrono::milliseconds limit, bool* met) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        std::vector<std::string> screen = Screen();
        const bool ok = ready(screen);
        if (ok || std::chrono::steady_clock::now() >= deadline) {
            if (met) *met = ok;
            return screen;
        }
        std::this_thread::sleep_for(kPoll);
    }
}

std::string ScreenText(const std::vector<std::string>& lines) {
    std::string text = "\n----- screen -----\n";
    for (const std::string& line : lines) text += line + "\n";
    return text + "------------------";
}

bool ScreenHas(const std::vector<std::string>& lines, const std::string& text) {
    for (const std::string& line : lines) {
        if (line.find(text) != std::string::npos) return true;
    }
    return false;
}

}  // namespace corvane::lab
