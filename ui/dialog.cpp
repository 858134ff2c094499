#include "ui/dialog.h"

#include "ui/framework.h"

namespace corvane::ui {

void DDX_Check(CDataExchange& exchange, int id, int& value) {
    if (exchange.SaveAndValidate()) {
        value = exchange.Window().ItemCheck(id);
        return;
    }
    if (value < 0 || value > 2) {
        value = 0;
    }
    exchange.Window().SetItemCheck(id, value);
}

void CDataExchange::BindControl(CWnd& control, int id) {
    control.Bind(m_window, id);
    m_dialog.m_boundControls.push_back(&control);
}

void DDX_Control(CDataExchange& exchange, int id, CWnd& control) {
    if (!control.Bound()) {
        exchange.BindControl(control, id);
    }
}

void CWnd::Bind(DialogWindow& window, int id) {
    m_window = &window;
    m_id = id;
}

void CWnd::Unbind() {
    m_window = nullptr;
    m_id = kNoControlId;
}

std::u16string CWnd::GetWindowText() const {
    return m_window ? m_window->ItemText(m_id) : std::u16string();
}

void CWnd::SetWindowText(std::u16string_view text) {
    if (m_window) {
        m_window->SetItemText(m_id, text);
    }
}

void CWnd::EnableWindow(bool enable) {
    if (m_window) {
        m_window->EnableItem(m_id, enable);
    }
}

int CButton::GetCheck() const {
    return m_window ? m_window->ItemCheck(m_id) : BST_UNCHECKED;
}

void CButton::SetCheck(int state) {
    if (m_window) {
        m_window->SetItemCheck(m_id, state);
    }
}

void CComboBox::AddString(std::u16string_view text) {
    if (m_window) {
        m_window->AddListString(m_id, text);
    }
}

CDialog::CDialog(const DialogTemplate& dialogTemplate)
    : m_template(dialogTemplate) {
}

CDialog::~CDialog() = default;

int CDialog::DoModal() {
    return RunModal(*this);
}

void CDialog::AttachWindow(DialogWindow* window) {
    if (window != m_window) {
        for (CWnd* control : m_boundControls) {
            control->Unbind();
        }
        m_boundControls.clear();
    }
    m_window = window;
}

bool CDialog::OnInitDialog() {
    UpdateData(false);
    return true;
}

void CDialog::OnOK() {
    if (UpdateData(true)) {
        Window().EndDialog(kIdOk);
    }
}

void CDialog::OnCancel() {
    Window().EndDialog(kIdCancel);
}

void CDialog::OnHelp() {
    ShowHelp();
}

bool CDialog::UpdateData(bool saveAndValidate) {
    if (m_window == nullptr) {
        return false;
    }
    CDataExchange exchange(*this, *m_window, saveAndValidate);
    DoDataExchange(exchange);
    return true;
}

void CDialog::DoDataExchange(CDataExchange&) {
}

}  // namespace corvane::ui
