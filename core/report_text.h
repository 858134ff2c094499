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
    // The text so far, leaving the report empty: for a reader that shows each line once
    // and keeps none, so that a run of any length holds only the lines not yet shown.
    std::u16string Take();

    const std::u16string& Text() const { return m_text; }
    bool Empty() const { return m_text.empty(); }

private:
    std::u16string m_text;
};

}  // namespace corvane
