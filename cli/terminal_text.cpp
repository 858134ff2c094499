#include "cli/terminal_text.h"

#include <cstdio>
#include <optional>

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

// Which characters end a line in the text given.
enum class LineBreak { CrLf, Lf, None };

std::u16string Render(std::u16string_view text, LineBreak lineBreak) {
    std::u16string shown;
    shown.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        const bool hasNext = i + 1 < text.size();
        if (lineBreak == LineBreak::CrLf && c == u'\r' && hasNext && text[i + 1] == u'\n') {
            shown += kLineEnd;
            ++i;
        } else if (lineBreak == LineBreak::Lf && c == u'\n') {
            shown += kLineEnd;
        } else if (IsHighSurrogate(c) && hasNext && IsLowSurrogate(text[i + 1])) {
            shown.push_back(c);
            shown.push_back(text[++i]);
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
    return shown;
}

// Decodes UTF-8 without failing: a byte that does not start or continue a valid sequence
// stands for one U+FFFD.
std::u16string DecodeLeniently(std::string_view utf8) {
    if (auto whole = Utf8ToWide(utf8)) {
        return *whole;
    }
    std::u16string out;
    std::size_t i = 0;
    while (i < utf8.size()) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        const std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3
                                                   : (lead >> 3) == 0x1E ? 4 : 0;
        std::optional<std::u16string> piece;
        if (length > 0 && i + length <= utf8.size()) {
            piece = Utf8ToWide(utf8.substr(i, length));
        }
        if (piece) {
            out += *piece;
            i += length;
        } else {
            out.push_back(u'\uFFFD');
            ++i;
        }
    }
    return out;
}

}  // namespace

std::u16string TerminalText(std::u16string_view report) {
    return Render(report, LineBreak::CrLf);
}

std::u16string TerminalTextInLine(std::u16string_view text) {
    return Render(text, LineBreak::None);
}

std::u16string MessageText(std::string_view utf8) {
    return Render(DecodeLeniently(utf8), LineBreak::Lf);
}

}  // namespace corvane::cli
