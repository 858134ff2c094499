#include "cli/terminal_text.h"

#include <algorithm>

#include "core/text_conversion.h"

namespace corvane::cli {

namespace {

// Which characters end a line in the text given.
enum class LineBreak { CrLf, Lf, None };

// The pieces between line breaks go through the one escaping of control characters; each
// break becomes this platform's line end.
std::u16string Render(std::u16string_view text, LineBreak lineBreak) {
    std::u16string shown;
    shown.reserve(text.size());
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::size_t breakLength = 0;
        if (lineBreak == LineBreak::CrLf && text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') {
            breakLength = 2;
        } else if (lineBreak == LineBreak::Lf && text[i] == u'\n') {
            breakLength = 1;
        }
        if (breakLength > 0) {
            shown += EscapeControlCharacters(text.substr(start, i - start), EscapeForm::Terminal);
            shown += kLineEnd;
            i += breakLength - 1;
            start = i + 1;
        }
    }
    shown += EscapeControlCharacters(text.substr(std::min(start, text.size())), EscapeForm::Terminal);
    return shown;
}

}  // namespace

std::u16string TerminalText(std::u16string_view report) {
    return Render(report, LineBreak::CrLf);
}

std::u16string TerminalTextInLine(std::u16string_view text) {
    return Render(text, LineBreak::None);
}

std::u16string MessageText(std::string_view utf8) {
    return Render(Utf8ToWideLenient(utf8), LineBreak::Lf);
}

}  // namespace corvane::cli
