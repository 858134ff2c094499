#include "ui/qt/qt_dialog_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QString>

#include <cmath>
#include <vector>

#include "ui/qt/qt_text.h"
#include "ui/sorted_list.h"

namespace corvane::ui {

namespace {

// The dialog font's base units, as the dialog manager of the template's home platform
// measures them: the average width of the 52 Latin letters and the character height.
struct BaseUnits {
    int x;
    int y;
};

BaseUnits MeasureBaseUnits(const QFont& font) {
    const QFontMetrics metrics(font);
    const int letters =
        metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    return BaseUnits{(letters / 26 + 1) / 2, metrics.height()};
}

int ToPixelsX(int units, const BaseUnits& base) {
    return (units * base.x + 2) / 4;
}

int ToPixelsY(int units, const BaseUnits& base) {
    return (units * base.y + 4) / 8;
}

QString Unix(std::u16string_view text) {
    QString converted = ToQString(text);
    converted.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return converted;
}

}  // namespace

QtDialogWindow::QtDialogWindow(CDialog& dialog)
    : QDialog(nullptr, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint)
    , m_dialog(dialog) {
    Build(dialog.Template());
    m_dialog.AttachWindow(this);
}

QtDialogWindow::~QtDialogWindow() {
    m_dialog.AttachWindow(nullptr);
}

void QtDialogWindow::Initialize() {
    if (m_dialog.OnInitDialog()) {
        // The first tab stop takes the focus.
        for (const auto& control : m_dialog.Template().controls) {
            if ((control.styles & kStyleTabStop) && Control(control.id)) {
                Control(control.id)->setFocus(Qt::OtherFocusReason);
                break;
            }
        }
    }
}

void QtDialogWindow::Build(const DialogTemplate& dialogTemplate) {
    setWindowTitle(ToQString(dialogTemplate.caption));
    Qt::WindowFlags flags = windowFlags();
    if (dialogTemplate.minimizeBox) {
        flags |= Qt::WindowMinimizeButtonHint;
    }
    setWindowFlags(flags);
    QFont font = QApplication::font();
    font.setPointSize(dialogTemplate.fontPoints);
    setFont(font);
    const BaseUnits base = MeasureBaseUnits(font);

    QWidget* previous = nullptr;
    for (const ControlTemplate& control : dialogTemplate.controls) {
        QWidget* widget = nullptr;
        const QString text = ToQString(control.text);
        int height = ToPixelsY(control.height, base);
        switch (control.kind) {
        case ControlKind::ComboBox: {
            auto* combo = new QComboBox(this);
            combo->setEditable(true);
            combo->setInsertPolicy(QComboBox::NoInsert);
            combo->setAccessibleName(QStringLiteral("Host name"));
            // The template's height holds the dropped list; the field is as high as it needs.
            height = combo->sizeHint().height();
            widget = combo;
            break;
        }
        case ControlKind::CheckBox: {
            auto* box = new QCheckBox(text, this);
            const int id = control.id;
            // A click reaches the message map like a push button's; a box without an
            // entry just changes its state.
            connect(box, &QCheckBox::clicked, this, [this, id] { m_dialog.OnCommand(id); });
            widget = box;
            break;
        }
        case ControlKind::PushButton: {
            auto* button = new QPushButton(text, this);
            button->setDefault((control.styles & kStyleDefaultButton) != 0);
            button->setAutoDefault(false);
            const int id = control.id;
            connect(button, &QPushButton::clicked, this, [this, id] {
                if (!m_dialog.OnCommand(id) && id == kIdOk) {
                    m_dialog.OnOK();
                }
            });
            widget = button;
            break;
        }
        case ControlKind::Label: {
            auto* label = new QLabel(text, this);
            label->setAlignment((control.styles & kStyleCentered) ? Qt::AlignHCenter | Qt::AlignTop
                                                                  : Qt::AlignLeft | Qt::AlignTop);
            widget = label;
            break;
        }
        case ControlKind::Edit: {
            auto* edit = new QPlainTextEdit(this);
            edit->setReadOnly((control.styles & kStyleReadOnly) != 0);
            edit->setLineWrapMode((control.styles & kStyleNoWrap) ? QPlainTextEdit::NoWrap
                                                                  : QPlainTextEdit::WidgetWidth);
            edit->setVerticalScrollBarPolicy((control.styles & kStyleVerticalScroll) ? Qt::ScrollBarAlwaysOn
                                                                                     : Qt::ScrollBarAsNeeded);
            edit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            edit->setAccessibleName(QStringLiteral("Results"));
            edit->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
            widget = edit;
            break;
        }
        }
        widget->setGeometry(ToPixelsX(control.x, base), ToPixelsY(control.y, base), ToPixelsX(control.width, base),
                            height);
        if (!text.isEmpty()) {
            widget->setAccessibleName(text);
        }
        widget->setObjectName(QStringLiteral("control-%1").arg(control.id));
        if (control.styles & kStyleTabStop) {
            widget->setFocusPolicy(Qt::StrongFocus);
            if (previous) {
                setTabOrder(previous, widget);
            }
            previous = widget;
        } else {
            widget->setFocusPolicy(Qt::NoFocus);
        }
        if (control.id != kNoControlId) {
            m_controls[control.id] = widget;
        }
    }
    setFixedSize(ToPixelsX(dialogTemplate.width, base), ToPixelsY(dialogTemplate.height, base));
}

QWidget* QtDialogWindow::Control(int id) const {
    auto it = m_controls.find(id);
    return it == m_controls.end() ? nullptr : it->second;
}

std::u16string QtDialogWindow::ItemText(int id) const {
    QWidget* widget = Control(id);
    if (auto* combo = qobject_cast<QComboBox*>(widget)) {
        return FromQString(combo->currentText());
    }
    if (auto* edit = qobject_cast<QPlainTextEdit*>(widget)) {
        QString text = edit->toPlainText();
        text.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
        return FromQString(text);
    }
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        return FromQString(button->text());
    }
    if (auto* label = qobject_cast<QLabel*>(widget)) {
        return FromQString(label->text());
    }
    return {};
}

void QtDialogWindow::SetItemText(int id, std::u16string_view text) {
    QWidget* widget = Control(id);
    if (auto* combo = qobject_cast<QComboBox*>(widget)) {
        combo->setEditText(ToQString(text));
    } else if (auto* edit = qobject_cast<QPlainTextEdit*>(widget)) {
        edit->setPlainText(Unix(text));
    } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        button->setText(ToQString(text));
        button->setAccessibleName(ToQString(text));
    } else if (auto* label = qobject_cast<QLabel*>(widget)) {
        label->setText(ToQString(text));
    }
}

bool QtDialogWindow::ItemEnabled(int id) const {
    QWidget* widget = Control(id);
    return widget != nullptr && widget->isEnabled();
}

void QtDialogWindow::EnableItem(int id, bool enable) {
    if (QWidget* widget = Control(id)) {
        widget->setEnabled(enable);
    }
}

int QtDialogWindow::ItemCheck(int id) const {
    auto* box = qobject_cast<QCheckBox*>(Control(id));
    if (box == nullptr) {
        return BST_UNCHECKED;
    }
    switch (box->checkState()) {
    case Qt::Checked:
        return BST_CHECKED;
    case Qt::PartiallyChecked:
        return BST_INDETERMINATE;
    default:
        return BST_UNCHECKED;
    }
}

void QtDialogWindow::SetItemCheck(int id, int state) {
    if (auto* box = qobject_cast<QCheckBox*>(Control(id))) {
        box->setCheckState(state == BST_CHECKED         ? Qt::Checked
                           : state == BST_INDETERMINATE ? Qt::PartiallyChecked
                                                        : Qt::Unchecked);
    }
}

// A sorted list keeps the order every backend gives it (ui/sorted_list.h).
void QtDialogWindow::AddListString(int id, std::u16string_view text) {
    auto* combo = qobject_cast<QComboBox*>(Control(id));
    if (combo == nullptr) {
        return;
    }
    std::vector<std::u16string> entries;
    entries.reserve(static_cast<std::size_t>(combo->count()));
    for (int i = 0; i < combo->count(); ++i) {
        entries.push_back(FromQString(combo->itemText(i)));
    }
    const QString current = combo->currentText();
    combo->insertItem(static_cast<int>(SortedInsertPosition(entries, text)), ToQString(text));
    // Adding to the list never changes the field's text.
    combo->setEditText(current);
}

void QtDialogWindow::Repaint() {
    if (isVisible()) {
        repaint();
    }
}

void QtDialogWindow::EndDialog(int result) {
    done(result);
}

void QtDialogWindow::reject() {
    m_dialog.OnCancel();
}

void QtDialogWindow::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_F1) {
        m_dialog.OnHelp();
        return;
    }
    QDialog::keyPressEvent(event);
}

}  // namespace corvane::ui
