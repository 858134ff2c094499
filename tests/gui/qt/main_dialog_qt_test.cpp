// The main window on the Qt backend alone: the places and sizes Qt gives the controls and
// what accessibility tools read from them.

#include <QAccessible>
#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QWidget>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "tests/gui/dialog_fixture.h"
#include "tests/gui/qt/qt_window_driver.h"
#include "tests/support/fake_icmp_module.h"

namespace corvane::testing {
namespace {

std::string AccessibleName(QWidget* widget) {
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
    return accessible ? accessible->text(QAccessible::Name).toStdString() : std::string("<no interface>");
}

// Dialog units are a quarter of the dialog font's average character width (that of the 52
// Latin letters, rounded to a whole pixel) across and an eighth of its height down; each
// place and size is rounded to the nearest pixel.
TEST_F(MainDialogTest, TheWindowAndEachControlHaveTheTemplatesPlaceAndSize) {
    QtWindowDriver& qt = QtDriver(*m_driver);
    const ui::DialogTemplate& dialogTemplate = res::MainDialogTemplate();
    QFont font = QApplication::font();
    font.setPointSize(dialogTemplate.fontPoints);
    EXPECT_EQ(qt.Window()->font().pointSize(), dialogTemplate.fontPoints);
    const QFontMetrics metrics(font);
    const long averageWidth =
        std::lround(metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"))
                    / 52.0);
    const int height = metrics.height();
    auto across = [&](int units) { return static_cast<int>(std::lround(units * averageWidth / 4.0)); };
    auto down = [&](int units) { return static_cast<int>(std::lround(units * height / 8.0)); };

    EXPECT_EQ(qt.Window()->size(), QSize(across(dialogTemplate.width), down(dialogTemplate.height)));
    const QList<QLabel*> labels = qt.Window()->findChildren<QLabel*>();
    for (const ui::ControlTemplate& control : dialogTemplate.controls) {
        const std::string name = control.id == ui::kNoControlId
                                     ? std::string(control.text.begin(), control.text.end())
                                     : std::to_string(control.id);
        SCOPED_TRACE(name);
        QWidget* widget = qt.Control(control.id);
        if (control.id == ui::kNoControlId) {
            auto label = std::find_if(labels.begin(), labels.end(),
                                      [&](QLabel* l) { return l->text().toStdString() == name; });
            ASSERT_NE(label, labels.end());
            widget = *label;
        }
        ASSERT_NE(widget, nullptr);
        const QRect expected(across(control.x), down(control.y), across(control.width), down(control.height));
        if (control.kind == ui::ControlKind::ComboBox) {
            // The template's height holds the dropped list; the field is as high as it needs.
            EXPECT_EQ(widget->pos(), expected.topLeft());
            EXPECT_EQ(widget->width(), expected.width());
            EXPECT_GT(widget->height(), 0);
            EXPECT_LE(widget->height(), expected.height());
        } else {
            EXPECT_EQ(widget->geometry(), expected);
        }
    }
}

TEST_F(MainDialogTest, EveryControlHasAnAccessibleName) {
    QtWindowDriver& qt = QtDriver(*m_driver);
    std::size_t named = 0;
    for (QWidget* widget : qt.Window()->findChildren<QWidget*>()) {
        if (widget->objectName().startsWith(QStringLiteral("control-"))) {
            EXPECT_NE(AccessibleName(widget), "") << widget->objectName().toStdString();
            ++named;
        }
    }
    EXPECT_EQ(named, res::MainDialogTemplate().controls.size());
    // The fields without a text of their own are named after their labels.
    EXPECT_EQ(AccessibleName(qt.Control(res::IDC_HOST)), "Host name");
    EXPECT_EQ(AccessibleName(qt.Control(res::IDC_RESULTS)), "Results");
    EXPECT_EQ(AccessibleName(qt.Control(res::IDC_OWN_IP)), "Own IP");
}


// A worker's button is named after the caption it shows: "Stop" while its worker runs,
// its own again once the end notification has put the caption back.
TEST_F(MainDialogTest, AWorkerButtonsAccessibleNameFollowsItsCaption) {
    struct Case {
        int button;
        std::vector<ScriptedEcho> completeRun;
    };
    const Case cases[] = {
        {res::IDC_PING, {ScriptedEcho::Answer(1), ScriptedEcho::Answer(2), ScriptedEcho::Answer(3),
                         ScriptedEcho::Answer(4), ScriptedEcho::Answer(5)}},
        {res::IDC_TRACERT, {ScriptedEcho::Answer(2), ScriptedEcho::Answer(2), ScriptedEcho::Answer(2)}},
    };
    FakeIcmpLibrary icmp;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        ReopenDialog();
        icmp.Script(c.completeRun);
        ResolveHost("127.0.0.1");
        QtWindowDriver& qt = QtDriver(*m_driver);  // the new window's
        Click(c.button);
        EXPECT_EQ(AccessibleName(qt.Control(c.button)), "Stop");
        ASSERT_TRUE(WaitUntil([&] { return Buttons() == kIdleButtons; })) << ::testing::PrintToString(Buttons());
        EXPECT_EQ(AccessibleName(qt.Control(c.button)), Text(c.button));
    }
}

}  // namespace
}  // namespace corvane::testing
