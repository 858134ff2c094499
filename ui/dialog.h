#pragma once

// The small dialog framework: a dialog built from a template, a message map from control
// id to handler, data exchange between members and controls, and control wrappers bound
// by id.

#include <span>
#include <string>
#include <vector>

#include "ui/dialog_template.h"
#include "ui/dialog_window.h"

namespace corvane::ui {

class CDialog;
class CWnd;

// Data exchange in one direction: reading the controls into the members (save) or
// writing the members to the controls.
class CDataExchange {
public:
    CDataExchange(CDialog& dialog, DialogWindow& window, bool saveAndValidate)
        : m_dialog(dialog)
        , m_window(window)
        , m_bSaveAndValidate(saveAndValidate) {
    }
    DialogWindow& Window() const { return m_window; }
    bool SaveAndValidate() const { return m_bSaveAndValidate; }
    // Binds a wrapper to a control of the window; the dialog lets it go with the window.
    void BindControl(CWnd& control, int id);

private:
    CDialog& m_dialog;
    DialogWindow& m_window;
    bool m_bSaveAndValidate;
};

// A check box's state and an int member: a stored value outside 0..2 is written as 0.
void DDX_Check(CDataExchange& exchange, int id, int& value);

// A control of the dialog, reached by id once bound.
class CWnd {
public:
    void Bind(DialogWindow& window, int id);
    // Back to unbound: every call does nothing until the next binding.
    void Unbind();
    bool Bound() const { return m_window != nullptr; }
    int Id() const { return m_id; }

    std::u16string GetWindowText() const;
    void SetWindowText(std::u16string_view text);
    void EnableWindow(bool enable);

protected:
    DialogWindow* m_window = nullptr;
    int m_id = kNoControlId;
};

class CButton : public CWnd {
public:
    int GetCheck() const;
    void SetCheck(int state);
};

class CEdit : public CWnd {};

class CComboBox : public CWnd {
public:
    void AddString(std::u16string_view text);
};

// Binds a wrapper on the first exchange with a window; a no-op afterwards, until the
// window goes.
void DDX_Control(CDataExchange& exchange, int id, CWnd& control);

// One entry of a message map: a click of the control goes to the handler.
template <typename Dialog>
struct MessageMapEntry {
    int id;
    void (Dialog::*handler)();
};

class CDialog {
public:
    explicit CDialog(const DialogTemplate& dialogTemplate);
    virtual ~CDialog();
    CDialog(const CDialog&) = delete;
    CDialog& operator=(const CDialog&) = delete;

    // Shows the dialog and runs it until it ends; IDOK or IDCANCEL.
    int DoModal();

    const DialogTemplate& Template() const { return m_template; }

    // Called by the backend when the window is built (and with null when it goes). The
    // wrappers bound to the window that goes are unbound, so a call that comes late does
    // nothing instead of reaching a window that no longer exists.
    virtual void AttachWindow(DialogWindow* window);
    virtual bool OnInitDialog();
    // A click of control id; false when the map has no entry for it.
    virtual bool OnCommand(int id) = 0;
    // OK (button 1): reads the controls, then ends the dialog with IDOK.
    virtual void OnOK();
    // Escape or the close box.
    virtual void OnCancel();
    // The help key.
    virtual void OnHelp();

    // Reads the controls into the members (true) or writes the members to the controls.
    bool UpdateData(bool saveAndValidate = true);

protected:
    virtual void DoDataExchange(CDataExchange& exchange);
    DialogWindow& Window() const { return *m_window; }
    bool HasWindow() const { return m_window != nullptr; }

    template <typename Dialog>
    bool Dispatch(std::span<const MessageMapEntry<Dialog>> map, int id) {
        for (const auto& entry : map) {
            if (entry.id == id) {
                (static_cast<Dialog*>(this)->*entry.handler)();
                return true;
            }
        }
        return false;
    }

private:
    friend class CDataExchange;

    const DialogTemplate& m_template;
    DialogWindow* m_window = nullptr;
    // The wrappers bound to m_window: members of the derived dialog, whose window is
    // always gone before the dialog is.
    std::vector<CWnd*> m_boundControls;
};

}  // namespace corvane::ui
