#include "core/report_text.h"

#include "core/text_format.h"

namespace corvane {

void ReportText::Assign(std::u16string_view text) {
    m_text.assign(text);
}

void ReportText::Append(std::u16string_view text) {
    m_text.append(text);
}

void ReportText::AppendAscii(std::string_view text) {
    m_text.append(WidenAscii(text));
}

void ReportText::Clear() {
    m_text.clear();
}

std::u16string ReportText::Take() {
    std::u16string taken;
    taken.swap(m_text);
    return taken;
}

}  // namespace corvane
