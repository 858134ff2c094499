#include "cli/terminal_text.h"

#include <cstdio>

#include "core/text_conversion.h"
#include "core/text_format.h"

namespace corvane::cli {

namespace {

bool IsControl(char16_t c) {
    return c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F) || c == 0x2028 || c == 0x2029;
}

bool IsHighSurrogate(char16_t c) {
    return c >= 0xD800 && c <= 0xDBFF;
}

bool IsLowSurrogate(char16_t c) {
    return c >= 0xDC00 && c <= 0xDFFF;
}

}  // namespace

namespace {

std::string Render(std::u16string_view report, bool lineBreaks) {
    // First a wide text that is safe to show and always has a UTF-8 form, then one
    // conversion of the whole.
    std::u16string shown;
    shown.reserve(report.size());
    for (std::size_t i = 0; i < report.size(); ++i) {
        const char16_t c = report[i];
        const bool hasNext = i + 1 < report.size();
        if (lineBreaks && c == u'\r' && hasNext && report[i + 1] == u'\n') {
            shown.push_back(u'\n');
            ++i;
        } else if (IsHighSurrogate(c) && hasNext && IsLowSurrogate(report[i + 1])) {
            shown.push_back(c);
            shown.push_back(report[++i]);
        } else if (IsHighSurrogate(c) || IsLowSurrogate(c)) {
            shown.push_back(u'\uFFFD');  // an unpaired surrogate has no UTF-8 form
        } else if (c == u'\t' || !IsControl(c)) {
            shown.push_back(c);
        } else {
            char escape[8];
            std::snprintf(escape, sizeof escape, c < 0x100 ? "\\x%02X" : "\\u%04X", static_cast<unsigned>(c));
            shown += WidenAscii(escape);
        }
    }
    return WideToUtf8(shown).value_or(std::string());
}

}  // namespace

std::string TerminalText(std::u16string_view report) {
    return Render(report, true);
}

std::string TerminalTextInLine(std::u16string_view text) {
    return Render(text, false);
}

}  // namespace corvane::cli
