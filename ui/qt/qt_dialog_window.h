#pragma once

// The Qt backend of a dialog: a QDialog built from the dialog's template, its controls
// reached by id.

#include <QDialog>
#include <map>
#include <memory>

#include "ui/dialog.h"
#include "ui/dialog_window.h"

class QWidget;

namespace corvane::ui {

class QtDialogWindow final : public QDialog, public DialogWindow {
public:
    // Builds the window and attaches it to the dialog; the dialog's initialisation runs
    // from Initialize(), before the window is shown.
    explicit QtDialogWindow(CDialog& dialog);
    ~QtDialogWindow() override;

    void Initialize();

    // The widget of a control, for tests and accessibility tools.
    QWidget* Control(int id) const;

    std::u16string ItemText(int id) const override;
    void SetItemText(int id, std::u16string_view text) override;
    bool ItemEnabled(int id) const override;
    void EnableItem(int id, bool enable) override;
    int ItemCheck(int id) const override;
    void SetItemCheck(int id, int state) override;
    void AddListString(int id, std::u16string_view text) override;
    void Repaint() override;
    void EndDialog(int result) override;

protected:
    void reject() override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void Build(const DialogTemplate& dialogTemplate);

    CDialog& m_dialog;
    std::map<int, QWidget*> m_controls;
};

}  // namespace corvane::ui
