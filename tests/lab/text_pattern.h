#pragma once

// Report lines: a text cut into its lines, and lines checked against patterns (ECMAScript
// regular expressions). The regular
// expression library is compiled in one place, here: every test file that instantiated it
// itself paid seconds of build time in each build tree.

#include <memory>
#include <string>
#include <vector>

namespace corvane::lab {

class TextPattern {
public:
    // Throws std::regex_error for a pattern that does not compile.
    explicit TextPattern(const std::string& pattern);

    // True when the whole text matches. `groups`, when given, receives the text of each
    // capture group, "" for a group that took no part.
    bool Matches(const std::string& text, std::vector<std::string>* groups = nullptr) const;
    // True when a part of the text matches; `groups` as for Matches.
    bool Finds(const std::string& text, std::vector<std::string>* groups = nullptr) const;

private:
    struct Compiled;
    std::shared_ptr<const Compiled> m_compiled;
};

// The lines of a text, without their line ends ("\n"; a "\r" before it stays).
std::vector<std::string> Lines(const std::string& text);

// A hop line of the loss and latency report's table, as far as the lab tests compare it.
struct ReportTableLine {
    std::string hop, address, loss, path, sent;
    std::vector<std::string> times;  // Last, Avg, Best, Worst, StDev as printed
};
// The hop lines of a printed report table (lines without their ends): those between the
// header and the last line ("Completed." or "Stopped."). Printed with --numeric, so that
// the name column is empty and the words are hop, address, Loss%, Path%, Sent and the times.
// Nothing when the first line is not the table's header.
std::vector<ReportTableLine> ReportTableLines(const std::vector<std::string>& lines);

// The text as a pattern that matches exactly that text.
std::string PatternEscaped(const std::string& text);

}  // namespace corvane::lab
