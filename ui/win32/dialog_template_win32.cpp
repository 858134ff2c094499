#include "ui/win32/dialog_template_win32.h"

#include <cstring>
#include <string_view>

namespace corvane::ui {

namespace {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "wide text is UTF-16 on Windows");
static_assert(sizeof(DLGTEMPLATE) == 18 && sizeof(DLGITEMTEMPLATE) == 18, "packed as the dialog manager reads them");

constexpr WORD kButtonAtom = 0x0080;
constexpr WORD kEditAtom = 0x0081;
constexpr WORD kStaticAtom = 0x0082;
constexpr WORD kComboBoxAtom = 0x0085;

// Appends a record of the dialog manager's, byte for byte.
template <typename Record>
void AppendRecord(std::vector<WORD>& words, const Record& record) {
    const std::size_t at = words.size();
    words.resize(at + sizeof(Record) / sizeof(WORD));
    std::memcpy(words.data() + at, &record, sizeof(Record));
}

void AppendText(std::vector<WORD>& words, std::u16string_view text) {
    words.insert(words.end(), text.begin(), text.end());
    words.push_back(0);
}

void AlignToDword(std::vector<WORD>& words) {
    if (words.size() % 2 != 0) {
        words.push_back(0);
    }
}

bool Has(unsigned styles, unsigned style) {
    return (styles & style) != 0;
}

}  // namespace

DWORD DialogStyle(const DialogTemplate& dialogTemplate) {
    // Position 0,0 with no alignment style: the window is centred in the work area when it
    // opens. DS_SHELLFONT: the template's font is the system's dialog font.
    DWORD style = WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SHELLFONT;
    if (dialogTemplate.minimizeBox) {
        style |= WS_MINIMIZEBOX;
    }
    return style;
}

DWORD DialogExtendedStyle(const DialogTemplate& dialogTemplate) {
    return dialogTemplate.taskbarEntry ? WS_EX_APPWINDOW : 0;
}

DWORD ControlWindowStyle(const ControlTemplate& control) {
    DWORD style = WS_CHILD | WS_VISIBLE;
    const unsigned styles = control.styles;
    if (Has(styles, kStyleTabStop)) {
        style |= WS_TABSTOP;
    }
    if (Has(styles, kStyleGroup)) {
        style |= WS_GROUP;
    }
    if (Has(styles, kStyleVerticalScroll)) {
        style |= WS_VSCROLL;
    }
    if (Has(styles, kStyleBorder)) {
        style |= WS_BORDER;
    }
    switch (control.kind) {
    case ControlKind::ComboBox:
        style |= CBS_DROPDOWN;
        if (Has(styles, kStyleSorted)) {
            style |= CBS_SORT;
        }
        if (Has(styles, kStyleAutoScroll)) {
            style |= CBS_AUTOHSCROLL;
        }
        break;
    case ControlKind::CheckBox:
        style |= BS_AUTOCHECKBOX;
        break;
    case ControlKind::PushButton:
        style |= Has(styles, kStyleDefaultButton) ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON;
        break;
    case ControlKind::Label:
        style |= Has(styles, kStyleCentered) ? SS_CENTER : SS_LEFT;
        break;
    case ControlKind::Edit:
        if (Has(styles, kStyleMultiline)) {
            style |= ES_MULTILINE;
        }
        // A line that does not wrap scrolls sideways instead.
        if (Has(styles, kStyleNoWrap) || Has(styles, kStyleAutoScroll)) {
            style |= ES_AUTOHSCROLL;
        }
        if (Has(styles, kStyleReadOnly)) {
            style |= ES_READONLY;
        }
        break;
    }
    return style;
}

WORD ControlClassAtom(ControlKind kind) {
    switch (kind) {
    case ControlKind::ComboBox:
        return kComboBoxAtom;
    case ControlKind::Edit:
        return kEditAtom;
    case ControlKind::Label:
        return kStaticAtom;
    case ControlKind::CheckBox:
    case ControlKind::PushButton:
        break;
    }
    return kButtonAtom;
}

std::vector<WORD> BuildDialogTemplate(const DialogTemplate& dialogTemplate) {
    std::vector<WORD> words;
    DLGTEMPLATE dialog{};
    dialog.style = DialogStyle(dialogTemplate);
    dialog.dwExtendedStyle = DialogExtendedStyle(dialogTemplate);
    dialog.cdit = static_cast<WORD>(dialogTemplate.controls.size());
    dialog.x = 0;
    dialog.y = 0;
    dialog.cx = static_cast<short>(dialogTemplate.width);
    dialog.cy = static_cast<short>(dialogTemplate.height);
    AppendRecord(words, dialog);
    words.push_back(0);  // no menu
    words.push_back(0);  // the dialog manager's own window class
    AppendText(words, dialogTemplate.caption);
    words.push_back(static_cast<WORD>(dialogTemplate.fontPoints));  // DS_SETFONT: size, then face
    AppendText(words, reinterpret_cast<const char16_t*>(kDialogFontFace));

    for (const ControlTemplate& control : dialogTemplate.controls) {
        AlignToDword(words);
        DLGITEMTEMPLATE item{};
        item.style = ControlWindowStyle(control);
        item.dwExtendedStyle = 0;
        item.x = static_cast<short>(control.x);
        item.y = static_cast<short>(control.y);
        item.cx = static_cast<short>(control.width);
        item.cy = static_cast<short>(control.height);
        item.id = static_cast<WORD>(control.id);  // -1, a control without an id, is 0xFFFF
        AppendRecord(words, item);
        words.push_back(0xFFFF);
        words.push_back(ControlClassAtom(control.kind));
        AppendText(words, control.text);
        words.push_back(0);  // no creation data
    }
    return words;
}

}  // namespace corvane::ui
