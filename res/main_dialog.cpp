#include "res/resources.h"

#include "core/version.h"

namespace corvane::res {

using ui::ControlKind;

const ui::DialogTemplate& MainDialogTemplate() {
    static const ui::DialogTemplate dialog{
        IDD_CORVANE_DIALOG,
        u"Corvane " CORVANE_VERSION,
        382,
        167,
        8,
        true,
        true,
        {
            // In template order, which is also the tab order.
            // The host field scrolls sideways: a field that took only what fits its width
            // would cut a long pasted URL short and resolve a name nobody typed.
            {IDC_HOST, ControlKind::ComboBox, u"", 6, 12, 318, 66,
             ui::kStyleSorted | ui::kStyleAutoScroll | ui::kStyleVerticalScroll | ui::kStyleTabStop},
            {IDC_IPV4_ONLY, ControlKind::CheckBox, u"IPv4 only", 330, 6, 48, 10, ui::kStyleTabStop},
            {IDC_IPV6_ONLY, ControlKind::CheckBox, u"IPv6 only", 330, 18, 48, 10, ui::kStyleTabStop},
            {IDC_RESOLVE, ControlKind::PushButton, u"Resolve", 330, 42, 50, 14,
             ui::kStyleDefaultButton | ui::kStyleTabStop},
            {IDC_CLEAR_CACHE, ControlKind::PushButton, u"Clear Cache", 330, 60, 50, 14, ui::kStyleTabStop},
            {ui::kIdOk, ControlKind::PushButton, u"OK", 330, 150, 50, 16, ui::kStyleTabStop},
            {ui::kNoControlId, ControlKind::Label, u"Host name", 6, 0, 318, 8, ui::kStyleCentered | ui::kStyleGroup},
            {ui::kNoControlId, ControlKind::Label, u"Results", 84, 30, 240, 8, ui::kStyleCentered | ui::kStyleGroup},
            {IDC_RESULTS, ControlKind::Edit, u"", 6, 42, 318, 120,
             ui::kStyleMultiline | ui::kStyleNoWrap | ui::kStyleReadOnly | ui::kStyleVerticalScroll
                 | ui::kStyleBorder | ui::kStyleTabStop},
            {IDC_COPY_LAST_IP, ControlKind::PushButton, u"Copy last IP", 330, 78, 50, 14, ui::kStyleTabStop},
            {IDC_PING, ControlKind::PushButton, u"Ping", 330, 96, 50, 14, ui::kStyleTabStop},
            {IDC_TRACERT, ControlKind::PushButton, u"TraceRT", 330, 114, 50, 14, ui::kStyleTabStop},
            {IDC_OWN_IP, ControlKind::PushButton, u"Own IP", 330, 132, 50, 14, ui::kStyleTabStop},
            {IDC_ALTERNATE, ControlKind::CheckBox, u"Alternate", 330, 30, 48, 10, ui::kStyleTabStop},
        },
    };
    return dialog;
}

std::u16string LoadString(int id) {
    switch (id) {
    case IDS_SOCKETS_INIT_FAILED:
        return u"Windows sockets initialization failed.";
    default:
        return {};
    }
}

}  // namespace corvane::res
