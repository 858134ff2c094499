#pragma once

// Windows programs of a Windows build tree under Wine inside a namespace lab, for the lab
// tests that run them beside (or instead of) the Linux build.
//
// Wine opens its sockets (and its ICMP echoes, in its device service) in the network
// namespace its wineserver runs in, so one persistent wineserver with a prefix of its own
// is started inside a lab host, and every Wine program, the server's included, is started
// there through `ip netns exec`: each reads that host's resolv.conf and hosts file as the
// Linux build does. A cold prefix takes about 25 s to make; a prefix that was made before
// (it carries a marker) is used as it is.

#include <string>
#include <vector>

#include "tests/lab/lab_network.h"
#include "tests/lab/text_pattern.h"

namespace corvane::lab {

// The Windows program that the environment variable `variable` names (a file of a Windows
// build tree), or "" with the reason in `why`: the variable is not set, names no file, or
// Wine is not installed. `what` says what the variable names, for the reason.
std::string WindowsProgram(const char* variable, const std::string& what, std::string* why);

// One persistent wineserver for a prefix, running inside a host of a lab.
class WineSession {
public:
    // Starts the server inside `host` with `prefix` (created when missing), then makes the
    // prefix ready with `wineboot --init` unless an earlier session did. `environment`
    // holds VAR=value settings for every program of the session (e.g. DISPLAY).
    WineSession(Lab& lab, std::string host, std::string prefix, std::vector<std::string> environment = {});
    // Ends the server if Stop was not called.
    ~WineSession();
    WineSession(const WineSession&) = delete;
    WineSession& operator=(const WineSession&) = delete;

    // argv with Wine's settings for the session in front: `env` with the prefix, quiet
    // debug output, no desktop integration and no Mono or Gecko prompts.
    std::vector<std::string> Argv(const std::vector<std::string>& argv) const;
    // `wine program args...` with the session's settings.
    std::vector<std::string> Wine(const std::string& program, const std::vector<std::string>& args = {}) const;

    // Runs argv (from Argv or Wine) inside the host to its end, its output in the lab's
    // file `output_name` (CommandResult::out), not through pipes: the first program of a
    // server starts Wine's services, which keep the output of the program that started
    // them open for as long as the server lives. The constructor runs that first program,
    // so later ones may also run through the lab's pipes (Lab::Run).
    CommandResult Run(const std::vector<std::string>& argv, const std::string& output_name, Milliseconds limit);

    // `wineserver -k`: ends the server and the Wine programs it still serves, and waits for
    // the server to end. Returns what went wrong, "" when nothing did.
    std::string Stop();

    const std::string& Prefix() const { return m_prefix; }

private:
    Lab& m_lab;
    std::string m_host;
    std::string m_prefix;
    std::vector<std::string> m_environment;
    BackgroundProcess* m_server = nullptr;
};


// The line with every measured time ("12 ms", "0.412 ms") and the statistics line's
// numbers replaced by "#": what two runs of the same lab must agree on.
std::string Masked(const std::string& line);
std::vector<std::string> MaskedLines(const std::vector<std::string>& lines);

// A Windows report's lines, each of which must end in CR LF (a test failure otherwise),
// without it.
std::vector<std::string> WindowsLines(const std::string& text);

// The lines indented, one to a line, for a failure's message.
std::string Join(const std::vector<std::string>& lines);

}  // namespace corvane::lab
