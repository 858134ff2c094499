#pragma once

// The report that a command builds: wide text to which lines are appended. Lines end in
// "\r\n". User text only ever enters as a value appended here, never as a format.

#include <string>
#include <string_view>

namespace corvane {

class ReportText {
public:
    void Assign(std::u16string_view text);
    void Append(std::u16string_view text);
    void AppendAscii(std::string_view text);
    void Clear();

    const std::u16string& Text() const { return m_text; }
    bool Empty() const { return m_text.empty(); }

private:
    std::u16string m_text;
};

}  // namespace corvane
