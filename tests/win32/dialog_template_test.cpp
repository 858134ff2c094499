// The main dialog's template as the Win32 dialog manager gets it: the DLGTEMPLATE in memory,
// read back word by word and checked against the template data and the window and control
// styles the dialog is meant to have; and the host history's order beside the combo box's
// own sorting.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/win32/windows_headers.h"
#include "res/resources.h"
#include "ui/sorted_list.h"
#include "ui/win32/dialog_template_win32.h"

namespace corvane::ui {
namespace {

// A reader of the template words, independent of the code that writes them.
class TemplateReader {
public:
    explicit TemplateReader(const std::vector<WORD>& words)
        : m_words(words) {
    }
    template <typename Record>
    Record ReadRecord() {
        Record record{};
        EXPECT_LE(m_at + sizeof(Record) / 2, m_words.size());
        std::memcpy(&record, m_words.data() + m_at, sizeof(Record));
        m_at += sizeof(Record) / 2;
        return record;
    }
    WORD ReadWord() { return m_at < m_words.size() ? m_words[m_at++] : 0xDEAD; }
    std::u16string ReadText() {
        std::u16string text;
        while (m_at < m_words.size() && m_words[m_at] != 0) {
            text.push_back(static_cast<char16_t>(m_words[m_at++]));
        }
        ++m_at;
        return text;
    }
    void AlignToDword() { m_at += m_at % 2; }
    std::size_t Position() const { return m_at; }

private:
    const std::vector<WORD>& m_words;
    std::size_t m_at = 0;
};

struct ExpectedControl {
    int id;
    WORD classAtom;
    DWORD styles;  // beside WS_CHILD and WS_VISIBLE, which every control has
};

constexpr WORD kButton = 0x0080;
constexpr WORD kEdit = 0x0081;
constexpr WORD kStatic = 0x0082;
constexpr WORD kComboBox = 0x0085;

// The main dialog's controls in template order, with the styles each is meant to have.
const ExpectedControl kExpectedControls[] = {
    {res::IDC_HOST, kComboBox, CBS_DROPDOWN | CBS_SORT | CBS_AUTOHSCROLL | WS_VSCROLL | WS_TABSTOP},
    {res::IDC_IPV4_ONLY, kButton, BS_AUTOCHECKBOX | WS_TABSTOP},
    {res::IDC_IPV6_ONLY, kButton, BS_AUTOCHECKBOX | WS_TABSTOP},
    {res::IDC_RESOLVE, kButton, BS_DEFPUSHBUTTON | WS_TABSTOP},
    {res::IDC_CLEAR_CACHE, kButton, BS_PUSHBUTTON | WS_TABSTOP},
    {IDOK, kButton, BS_PUSHBUTTON | WS_TABSTOP},
    {0xFFFF, kStatic, SS_CENTER | WS_GROUP},
    {0xFFFF, kStatic, SS_CENTER | WS_GROUP},
    {res::IDC_RESULTS, kEdit, ES_MULTILINE | ES_AUTOHSCROLL | ES_READONLY | WS_VSCROLL | WS_BORDER | WS_TABSTOP},
    {res::IDC_COPY_LAST_IP, kButton, BS_PUSHBUTTON | WS_TABSTOP},
    {res::IDC_PING, kButton, BS_PUSHBUTTON | WS_TABSTOP},
    {res::IDC_TRACERT, kButton, BS_PUSHBUTTON | WS_TABSTOP},
    {res::IDC_OWN_IP, kButton, BS_PUSHBUTTON | WS_TABSTOP},
    {res::IDC_ALTERNATE, kButton, BS_AUTOCHECKBOX | WS_TABSTOP},
};

TEST(DialogTemplateTest, TheDialogHeaderHasTheCaptionFontStylesAndSize) {
    const DialogTemplate& data = res::MainDialogTemplate();
    const std::vector<WORD> words = BuildDialogTemplate(data);
    TemplateReader reader(words);
    const auto dialog = reader.ReadRecord<DLGTEMPLATE>();
    EXPECT_EQ(dialog.style, static_cast<DWORD>(WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX
                                               | DS_MODALFRAME | DS_SHELLFONT));
    EXPECT_EQ(dialog.style & (WS_MAXIMIZEBOX | WS_THICKFRAME | DS_CENTER), 0u) << "not resizable, no maximise box";
    EXPECT_EQ(dialog.dwExtendedStyle, static_cast<DWORD>(WS_EX_APPWINDOW));
    EXPECT_EQ(dialog.cdit, std::size(kExpectedControls));
    EXPECT_EQ(dialog.x, 0);
    EXPECT_EQ(dialog.y, 0);
    EXPECT_EQ(dialog.cx, 382);
    EXPECT_EQ(dialog.cy, 167);
    EXPECT_EQ(reader.ReadWord(), 0) << "no menu";
    EXPECT_EQ(reader.ReadWord(), 0) << "the dialog class";
    EXPECT_EQ(reader.ReadText(), u"Corvane 0.8");
    EXPECT_EQ(reader.ReadWord(), 8) << "font size";
    EXPECT_EQ(reader.ReadText(), u"MS Shell Dlg");
}

TEST(DialogTemplateTest, EveryControlHasItsIdClassStylesPlaceAndSize) {
    const DialogTemplate& data = res::MainDialogTemplate();
    ASSERT_EQ(data.controls.size(), std::size(kExpectedControls));
    const std::vector<WORD> words = BuildDialogTemplate(data);
    TemplateReader reader(words);
    reader.ReadRecord<DLGTEMPLATE>();
    reader.ReadWord();
    reader.ReadWord();
    reader.ReadText();
    reader.ReadWord();
    reader.ReadText();
    for (std::size_t i = 0; i < data.controls.size(); ++i) {
        const ControlTemplate& control = data.controls[i];
        const ExpectedControl& expected = kExpectedControls[i];
        SCOPED_TRACE("control " + std::to_string(i + 1) + ", id " + std::to_string(expected.id));
        reader.AlignToDword();
        ASSERT_EQ(reader.Position() % 2, 0u);
        const auto item = reader.ReadRecord<DLGITEMTEMPLATE>();
        EXPECT_EQ(item.id, expected.id);
        EXPECT_EQ(item.style, static_cast<DWORD>(WS_CHILD | WS_VISIBLE) | expected.styles);
        EXPECT_EQ(item.dwExtendedStyle, 0u);
        EXPECT_EQ(item.x, control.x);
        EXPECT_EQ(item.y, control.y);
        EXPECT_EQ(item.cx, control.width);
        EXPECT_EQ(item.cy, control.height);
        EXPECT_EQ(reader.ReadWord(), 0xFFFF) << "a predefined class by atom";
        EXPECT_EQ(reader.ReadWord(), expected.classAtom);
        EXPECT_EQ(reader.ReadText(), control.text);
        EXPECT_EQ(reader.ReadWord(), 0) << "no creation data";
    }
    EXPECT_EQ(reader.Position(), words.size()) << "nothing after the last control";
}

// The dialog manager itself reads the bytes: every control exists with its class and styles.
TEST(DialogTemplateTest, TheDialogManagerMakesEveryControlFromTheBytes) {
    const std::vector<WORD> words = BuildDialogTemplate(res::MainDialogTemplate());
    HWND dialog = ::CreateDialogIndirectParamW(::GetModuleHandleW(nullptr),
                                               reinterpret_cast<const DLGTEMPLATE*>(words.data()), nullptr,
                                               [](HWND, UINT, WPARAM, LPARAM) -> INT_PTR { return 0; }, 0);
    ASSERT_NE(dialog, nullptr) << ::GetLastError();
    wchar_t caption[32]{};
    ::GetWindowTextW(dialog, caption, 32);
    EXPECT_STREQ(caption, L"Corvane 0.8");
    std::vector<HWND> children;
    for (HWND child = ::GetWindow(dialog, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT)) {
        children.push_back(child);
    }
    ASSERT_EQ(children.size(), std::size(kExpectedControls));
    const wchar_t* classNames[] = {L"Button", L"Edit", L"Static", L"", L"", L"ComboBox"};
    for (std::size_t i = 0; i < children.size(); ++i) {
        SCOPED_TRACE("control " + std::to_string(i + 1));
        const ExpectedControl& expected = kExpectedControls[i];
        EXPECT_EQ(static_cast<WORD>(::GetDlgCtrlID(children[i])), expected.id);
        wchar_t className[32]{};
        ::GetClassNameW(children[i], className, 32);
        EXPECT_EQ(::lstrcmpiW(className, classNames[expected.classAtom - kButton]), 0);
        const auto style = static_cast<DWORD>(::GetWindowLongPtrW(children[i], GWL_STYLE));
        const auto extendedStyle = static_cast<DWORD>(::GetWindowLongPtrW(children[i], GWL_EXSTYLE));
        DWORD kept = expected.styles;
        if (expected.classAtom == kComboBox) {
            // The combo box hands its scroll bar on to its list.
            kept &= ~static_cast<DWORD>(WS_VSCROLL);
        }
        if (expected.classAtom == kEdit) {
            // The dialog manager draws an edit's border as a sunken client edge.
            kept &= ~static_cast<DWORD>(WS_BORDER);
            EXPECT_TRUE((style & WS_BORDER) || (extendedStyle & WS_EX_CLIENTEDGE));
        }
        EXPECT_EQ(style & kept, kept);
    }
    ::DestroyWindow(dialog);
}

// The history keeps the order of ui/sorted_list.h in both backends. For the ASCII texts a
// host field sees (names, addresses, URLs, any case, repeats, the empty text) that is also
// the order the combo box's own sorting gives. The native order is the user's locale's: it
// files an accented letter beside its base letter, where the shared order, the same on
// every system, files it by code unit after the ASCII letters.
TEST(SortedHistoryTest, TheSharedOrderIsTheNativeSortedOrderForHostTexts) {
    const std::vector<std::u16string> arrivals = {
        u"www.example.test", u"Alpha.test", u"192.0.2.10", u"alpha.test", u"", u"b.test", u"192.0.2.9",
        u"http://host.test/page", u"ALPHA.TEST", u"zulu", u"B.test", u"2001:db8::1", u"www.example.test",
        u"  spaced.test", u"HTTPS://Host.Test", u"b", u"bb"};
    HWND combo = ::CreateWindowExW(0, L"ComboBox", L"", WS_POPUP | CBS_DROPDOWN | CBS_SORT, 0, 0, 200, 200, nullptr,
                                   nullptr, ::GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(combo, nullptr);
    std::vector<std::u16string> shared;
    for (const std::u16string& text : arrivals) {
        ::SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
        shared.insert(shared.begin() + static_cast<std::ptrdiff_t>(SortedInsertPosition(shared, text)), text);
    }
    std::vector<std::u16string> native;
    const auto count = ::SendMessageW(combo, CB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i) {
        std::u16string entry(static_cast<std::size_t>(::SendMessageW(combo, CB_GETLBTEXTLEN, i, 0)) + 1, u'\0');
        entry.resize(static_cast<std::size_t>(
            ::SendMessageW(combo, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(entry.data()))));
        native.push_back(entry);
    }
    ::DestroyWindow(combo);
    // Entries equal without regard to case may stand in either order natively; compare them
    // as the user reads them, folded.
    ASSERT_EQ(native.size(), shared.size());
    for (std::size_t i = 0; i < shared.size(); ++i) {
        EXPECT_EQ(CompareWithoutCase(native[i], shared[i]), 0)
            << "at " << i << ": native " << std::string(native[i].begin(), native[i].end()) << ", shared "
            << std::string(shared[i].begin(), shared[i].end());
    }
}

}  // namespace
}  // namespace corvane::ui
