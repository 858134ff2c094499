// The main window on the Win32 backend alone: each control where the template's dialog
// units put it, and the Results box's scroll bars.

#include <gtest/gtest.h>

#include <string>

#include "platform/win32/windows_headers.h"
#include "res/resources.h"
#include "tests/gui/dialog_fixture.h"
#include "tests/gui/win32/win32_window_driver.h"

namespace corvane::testing {
namespace {

struct Label {
    const std::u16string* text;
    HWND found;
};

BOOL CALLBACK FindLabel(HWND window, LPARAM data) {
    auto* label = reinterpret_cast<Label*>(data);
    wchar_t text[64]{};
    ::GetWindowTextW(window, text, 64);
    if (std::u16string(reinterpret_cast<const char16_t*>(text)) == *label->text) {
        label->found = window;
        return 0;
    }
    return 1;
}

// A window's rectangle in the dialog's client coordinates.
RECT PlaceInDialog(HWND dialog, HWND window) {
    RECT rect{};
    ::GetWindowRect(window, &rect);
    ::MapWindowPoints(HWND_DESKTOP, dialog, reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

std::string Printed(const RECT& rect) {
    return "(" + std::to_string(rect.left) + "," + std::to_string(rect.top) + ")-(" + std::to_string(rect.right) +
           "," + std::to_string(rect.bottom) + ")";
}

// Dialog units become pixels the way the dialog manager converts them for this dialog's
// font (MapDialogRect), the place and the size each on its own: a control's rectangle in
// pixels is exactly that of its template's.
TEST_F(MainDialogTest, EachControlHasThePixelRectangleOfItsTemplatesDialogUnits) {
    Win32WindowDriver& win32 = Win32Driver(*m_driver);
    HWND dialog = win32.Handle();
    const ui::DialogTemplate& dialogTemplate = res::MainDialogTemplate();
    RECT size{0, 0, dialogTemplate.width, dialogTemplate.height};
    ASSERT_TRUE(::MapDialogRect(dialog, &size));
    RECT client{};
    ::GetClientRect(dialog, &client);
    EXPECT_EQ(Printed(client), Printed(size));

    for (const ui::ControlTemplate& control : dialogTemplate.controls) {
        SCOPED_TRACE(control.id == ui::kNoControlId ? Narrow(control.text) : std::to_string(control.id));
        HWND window = win32.Control(control.id);
        if (control.id == ui::kNoControlId) {
            Label label{&control.text, nullptr};
            ::EnumChildWindows(dialog, &FindLabel, reinterpret_cast<LPARAM>(&label));
            window = label.found;
        }
        ASSERT_NE(window, nullptr);
        RECT placeAndSize{control.x, control.y, control.width, control.height};
        ASSERT_TRUE(::MapDialogRect(dialog, &placeAndSize));
        const RECT expected{placeAndSize.left, placeAndSize.top, placeAndSize.left + placeAndSize.right,
                            placeAndSize.top + placeAndSize.bottom};
        const RECT actual = PlaceInDialog(dialog, window);
        if (control.kind == ui::ControlKind::ComboBox) {
            // The template's height holds the field and its dropped list together.
            EXPECT_EQ(actual.left, expected.left);
            EXPECT_EQ(actual.top, expected.top);
            EXPECT_EQ(actual.right, expected.right);
            EXPECT_LT(actual.bottom, expected.bottom);
            // The dropped list hangs from the field within the template's height; the
            // control itself makes it a whole number of entries high.
            RECT dropped{};
            ::SendMessageW(window, CB_GETDROPPEDCONTROLRECT, 0, reinterpret_cast<LPARAM>(&dropped));
            ::MapWindowPoints(HWND_DESKTOP, dialog, reinterpret_cast<POINT*>(&dropped), 2);
            EXPECT_EQ(dropped.left, expected.left);
            EXPECT_EQ(dropped.top, expected.top);
            EXPECT_EQ(dropped.right, expected.right);
            EXPECT_GT(dropped.bottom, actual.bottom);
            EXPECT_LE(dropped.bottom, expected.bottom);
        } else {
            EXPECT_EQ(Printed(actual), Printed(expected));
        }
    }
}

// The report's lines do not wrap: a long one scrolls sideways with the caret, and only the
// vertical scroll bar is there.
TEST_F(MainDialogTest, TheResultsBoxHasAVerticalScrollBarAndNoHorizontalOne) {
    HWND results = Win32Driver(*m_driver).Control(res::IDC_RESULTS);
    ASSERT_NE(results, nullptr);
    const LONG style = ::GetWindowLongW(results, GWL_STYLE);
    EXPECT_NE(style & WS_VSCROLL, 0);
    EXPECT_EQ(style & WS_HSCROLL, 0);

    SCROLLBARINFO vertical{};
    vertical.cbSize = sizeof vertical;
    ASSERT_TRUE(::GetScrollBarInfo(results, OBJID_VSCROLL, &vertical));
    EXPECT_EQ(vertical.rgstate[0] & STATE_SYSTEM_INVISIBLE, 0u);
    SCROLLBARINFO horizontal{};
    horizontal.cbSize = sizeof horizontal;
    ASSERT_TRUE(::GetScrollBarInfo(results, OBJID_HSCROLL, &horizontal));
    EXPECT_NE(horizontal.rgstate[0] & STATE_SYSTEM_INVISIBLE, 0u);

    // A line far wider than the box stays one line.
    const std::wstring longLine(400, L'x');
    ::SetWindowTextW(results, (longLine + L"\r\nend").c_str());
    EXPECT_EQ(::SendMessageW(results, EM_GETLINECOUNT, 0, 0), 2);
}

}  // namespace
}  // namespace corvane::testing
