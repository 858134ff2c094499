#pragma once

// A real terminal for terminal views: a tmux server of the test's own (its own socket, no
// configuration) with one window of a given size, running a program; keys are typed into
// it and the screen is read back as a person sees it.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "tests/lab/lab_network.h"

namespace corvane::lab {

class TmuxPane {
public:
    // Starts argv in a new detached session of width x height; throws LabError when tmux
    // is missing or fails.
    TmuxPane(const std::vector<std::string>& argv, int width, int height);
    ~TmuxPane();
    TmuxPane(const TmuxPane&) = delete;
    TmuxPane& operator=(const TmuxPane&) = delete;

    static bool Available(std::string* why);

    // tmux key names ("q", "C-c", "Enter") or, with literal, text typed as it is.
    void SendKeys(const std::vector<std::string>& keys, bool literal = false);
    // Types a line and Enter.
    void TypeLine(const std::string& line);
    void Resize(int width, int height);
    // The process the pane started (its first program, after any exec).
    pid_t Pid() const;
    // The visible screen's lines, trailing blanks dropped.
    std::vector<std::string> Screen() const;
    // The screen with the scrollback above it.
    std::vector<std::string> WithScrollback() const;

    // Polls the screen until `ready` holds for it or `limit` passes; the last screen
    // either way.
    std::vector<std::string> WaitFor(const std::function<bool(const std::vector<std::string>&)>& ready,
                                     std::chrono::milliseconds limit, bool* met = nullptr) const;

private:
    CommandResult Tmux(const std::vector<std::string>& args) const;

    std::string m_tmux;
    std::string m_socket;
};

// The screen as one text for failure messages.
std::string ScreenText(const std::vector<std::string>& lines);
// True when some line contains `text`.
bool ScreenHas(const std::vector<std::string>& lines, const std::string& text);

}  // namespace corvane::lab
