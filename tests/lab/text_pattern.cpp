#include "tests/lab/text_pattern.h"

#include <regex>
#include <sstream>

namespace corvane::lab {

struct TextPattern::Compiled {
    std::regex regex;
};

namespace {

void TakeGroups(const std::smatch& match, std::vector<std::string>* groups) {
    if (groups == nullptr) return;
    groups->clear();
    for (size_t i = 1; i < match.size(); ++i) groups->push_back(match[i].matched ? match[i].str() : std::string());
}

}  // namespace

TextPattern::TextPattern(const std::string& pattern) : m_compiled(std::make_shared<Compiled>(Compiled{std::regex(pattern)})) {}

bool TextPattern::Matches(const std::string& text, std::vector<std::string>* groups) const {
    std::smatch match;
    if (!std::regex_match(text, match, m_compiled->regex)) return false;
    TakeGroups(match, groups);
    return true;
}

bool TextPattern::Finds(const std::string& text, std::vector<std::string>* groups) const {
    std::smatch match;
    if (!std::regex_search(text, match, m_compiled->regex)) return false;
    TakeGroups(match, groups);
    return true;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        lines.push_back(line);
    }
    return lines;
}

std::vector<ReportTableLine> ReportTableLines(const std::vector<std::string>& lines) {
    std::vector<ReportTableLine> table;
    if (lines.size() < 2 || lines.front().find("Loss%") == std::string::npos) {
        return table;
    }
    for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
        std::istringstream words(lines[i]);
        ReportTableLine line;
        words >> line.hop >> line.address >> line.loss >> line.path >> line.sent;
        for (std::string time; words >> time;) line.times.push_back(time);
        table.push_back(line);
    }
    return table;
}

std::string PatternEscaped(const std::string& text) {
    static const std::string special = R"(.^$|()[]{}*+?\)";
    std::string escaped;
    for (char c : text) {
        if (special.find(c) != std::string::npos) escaped += '\\';
        escaped += c;
    }
    return escaped;
}

}  // namespace corvane::lab
