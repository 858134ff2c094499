#include "tests/lab/wine_lab.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>

namespace corvane::lab {

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Making a cold prefix takes about 25 s on an idle machine.
constexpr Milliseconds kPrefixLimit = 300s;
// Only a hung server takes this long to end.
constexpr Milliseconds kStopLimit = 120s;

// Written once wineboot has finished: the registry files themselves appear only when the
// server saves them, which a persistent server may not do for a long time.
fs::path ReadyMarker(const std::string& prefix) { return fs::path(prefix) / ".corvane-prefix-ready"; }

}  // namespace

std::string WindowsProgram(const char* variable, const std::string& what, std::string* why) {
    const char* path = std::getenv(variable);
    if (path == nullptr || *path == '\0') {
        *why = std::string(variable) + " is not set (it names " + what + " of a Windows build tree)";
        return "";
    }
    if (!fs::is_regular_file(path)) {
        *why = std::string(variable) + " names no file: " + path;
        return "";
    }
    if (FindProgram("wine").empty() || FindProgram("wineserver").empty() || FindProgram("wineboot").empty()) {
        *why = "Wine (wine, wineserver, wineboot) is not installed";
        return "";
    }
    return path;
}

WineSession::WineSession(Lab& lab, std::string host, std::string prefix, std::vector<std::string> environment)
    : m_lab(lab), m_host(std::move(host)), m_prefix(std::move(prefix)), m_environment(std::move(environment)) {
    fs::create_directories(m_prefix);
    // A server that a crashed run left behind for a kept prefix would serve this
    // session's programs in the namespace it was started in: it goes first.
    RunCommand({FindProgram("env"), "WINEPREFIX=" + m_prefix, FindProgram("wineserver"), "-k"}, kStopLimit);
    // The server first, persistent, so that the prefix's services start inside the host
    // as well; then the prefix.
    m_server = &m_lab.Start(m_host, Argv({FindProgram("wineserver"), "--foreground", "--persistent"}),
                            "wineserver-" + fs::path(m_prefix).filename().string() + ".out");
    // The first program of a server starts Wine's services in it: wineboot makes a new
    // prefix on the way, a trivial program does for a prefix that is ready.
    const bool ready = fs::exists(ReadyMarker(m_prefix));
    const CommandResult booted = ready ? Run(Wine("cmd", {"/c", "exit", "0"}), "wine-first.out", kPrefixLimit)
                                       : Run(Argv({FindProgram("wineboot"), "--init"}), "wineboot.out", kPrefixLimit);
    if (!booted.Ok()) {
        throw LabError(std::string(ready ? "the first Wine program" : "wineboot --init") + " in " + m_host + ": " +
                       booted.Describe() + booted.out);
    }
    if (!ready) std::ofstream(ReadyMarker(m_prefix)) << "made by wineboot --init\n";
}

CommandResult WineSession::Run(const std::vector<std::string>& argv, const std::string& output_name,
                               Milliseconds limit) {
    return m_lab.Start(m_host, argv, output_name).Wait(limit);
}

WineSession::~WineSession() {
    if (m_server != nullptr) Stop();
}

std::vector<std::string> WineSession::Argv(const std::vector<std::string>& argv) const {
    std::vector<std::string> full{FindProgram("env"), "WINEPREFIX=" + m_prefix, "WINEDEBUG=-all",
                                  "WINEDLLOVERRIDES=winemenubuilder.exe,mscoree,mshtml="};
    full.insert(full.end(), m_environment.begin(), m_environment.end());
    full.insert(full.end(), argv.begin(), argv.end());
    return full;
}

std::vector<std::string> WineSession::Wine(const std::string& program, const std::vector<std::string>& args) const {
    std::vector<std::string> argv{FindProgram("wine"), program};
    argv.insert(argv.end(), args.begin(), args.end());
    return Argv(argv);
}

std::string WineSession::Stop() {
    if (m_server == nullptr) return "";
    std::string problems;
    const CommandResult stop =
        RunCommand({FindProgram("env"), "WINEPREFIX=" + m_prefix, FindProgram("wineserver"), "-k"}, kStopLimit);
    if (!stop.Ok()) problems += "wineserver -k: " + stop.Describe() + "\n";
    const CommandResult ended = m_server->Wait(kStopLimit);
    if (ended.timed_out) problems += "the wineserver did not end at wineserver -k\n";
    m_server = nullptr;
    return problems;
}

std::string Masked(const std::string& line) {
    if (line.rfind("min/avg/max: ", 0) == 0) return "min/avg/max: #";
    std::string out;
    size_t from = 0;
    for (size_t at; (at = line.find(" ms", from)) != std::string::npos; from = at + 3) {
        size_t begin = at;
        while (begin > from && (std::isdigit(static_cast<unsigned char>(line[begin - 1])) || line[begin - 1] == '.')) {
            --begin;
        }
        out += line.substr(from, begin - from) + (begin < at ? "#" : "") + " ms";
    }
    return out + line.substr(from);
}

std::vector<std::string> MaskedLines(const std::vector<std::string>& lines) {
    std::vector<std::string> masked;
    for (const auto& line : lines) masked.push_back(Masked(line));
    return masked;
}

std::vector<std::string> WindowsLines(const std::string& text) {
    std::vector<std::string> lines = Lines(text);
    for (auto& line : lines) {
        EXPECT_TRUE(!line.empty() && line.back() == '\r') << "a line without CR LF: " << line;
        if (!line.empty() && line.back() == '\r') line.pop_back();
    }
    EXPECT_TRUE(text.empty() || text.back() == '\n') << "the last line is unfinished";
    return lines;
}

std::string Join(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += "    " + line + "\n";
    return text;
}

}  // namespace corvane::lab
