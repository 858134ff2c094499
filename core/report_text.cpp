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

}  // namespace corvane
