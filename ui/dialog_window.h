#pragma once

// A dialog's window as its logic sees it: controls reached by id, plain values only. A
// backend (Qt here) implements it; nothing in a dialog's logic names the backend's types.

#include <string>
#include <string_view>

namespace corvane::ui {

enum CheckState { BST_UNCHECKED = 0, BST_CHECKED = 1, BST_INDETERMINATE = 2 };

class DialogWindow {
public:
    virtual ~DialogWindow() = default;

    virtual std::u16string ItemText(int id) const = 0;
    virtual void SetItemText(int id, std::u16string_view text) = 0;
    virtual bool ItemEnabled(int id) const = 0;
    virtual void EnableItem(int id, bool enable) = 0;
    virtual int ItemCheck(int id) const = 0;
    virtual void SetItemCheck(int id, int state) = 0;
    // Adds a text to a combo box's list (in sorted order when the list is sorted).
    virtual void AddListString(int id, std::u16string_view text) = 0;

    // Paints the dialog and its controls now, before the handler goes on.
    virtual void Repaint() = 0;
    virtual void EndDialog(int result) = 0;
};

}  // namespace corvane::ui
