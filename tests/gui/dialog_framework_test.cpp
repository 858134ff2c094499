// The dialog framework on the backend's window: control wrappers bound by the data
// exchange follow the dialog's window, and never outlive it.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/gui/window_driver.h"
#include "ui/dialog.h"

namespace corvane::testing {
namespace {

constexpr int kBoxId = 2001;
constexpr int kEditId = 2002;

const ui::DialogTemplate& SmallTemplate() {
    static const ui::DialogTemplate dialogTemplate{
        900,
        u"Wrappers",
        120,
        60,
        8,
        false,
        false,
        {
            {kBoxId, ui::ControlKind::CheckBox, u"Box", 4, 4, 60, 10, ui::kStyleTabStop},
            {kEditId, ui::ControlKind::Edit, u"", 4, 18, 110, 30, ui::kStyleMultiline | ui::kStyleTabStop},
        },
    };
    return dialogTemplate;
}

class WrapperDialog final : public ui::CDialog {
public:
    WrapperDialog()
        : ui::CDialog(SmallTemplate()) {
    }
    bool OnCommand(int) override { return false; }

    ui::CButton m_box;
    ui::CEdit m_edit;

protected:
    void DoDataExchange(ui::CDataExchange& exchange) override {
        ui::DDX_Control(exchange, kBoxId, m_box);
        ui::DDX_Control(exchange, kEditId, m_edit);
    }
};

TEST(DialogFrameworkTest, BoundWrappersLetGoOfTheirWindowWhenItGoes) {
    WrapperDialog dialog;
    {
        std::unique_ptr<WindowDriver> window = MakeWindowDriver();
        ASSERT_TRUE(window->Open(dialog));
        ASSERT_TRUE(dialog.m_box.Bound());
        dialog.m_edit.SetWindowText(u"first");
        EXPECT_EQ(window->Text(kEditId), u"first");
        window->Close();
    }
    // A late call (a report that arrives after the window closed) finds no window.
    ASSERT_FALSE(dialog.m_box.Bound());
    ASSERT_FALSE(dialog.m_edit.Bound());
    dialog.m_edit.SetWindowText(u"late");
    dialog.m_box.SetCheck(ui::BST_CHECKED);
    dialog.m_edit.EnableWindow(false);
    EXPECT_EQ(dialog.m_edit.GetWindowText(), u"");
    EXPECT_EQ(dialog.m_box.GetCheck(), ui::BST_UNCHECKED);

    // The same dialog run again binds its wrappers to the new window.
    std::unique_ptr<WindowDriver> second = MakeWindowDriver();
    ASSERT_TRUE(second->Open(dialog));
    ASSERT_TRUE(dialog.m_edit.Bound());
    dialog.m_edit.SetWindowText(u"second");
    dialog.m_box.SetCheck(ui::BST_CHECKED);
    EXPECT_EQ(second->Text(kEditId), u"second");
    EXPECT_TRUE(second->Checked(kBoxId));
    second->Close();
}

}  // namespace
}  // namespace corvane::testing
