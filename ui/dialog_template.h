#pragma once

// A dialog described as data: the window and its controls in tab order, with ids, kinds,
// texts, and positions and sizes in dialog units. A backend turns it into a window;
// dialog units convert to pixels from the dialog font's average character width and
// height, so the window keeps its proportions at any font size and resolution.

#include <string>
#include <vector>

namespace corvane::ui {

enum class ControlKind { ComboBox, CheckBox, PushButton, Label, Edit };

// The styles that change how a control looks or behaves.
enum ControlStyle : unsigned {
    kStyleNone = 0,
    kStyleDefaultButton = 1u << 0,  // Enter runs it
    kStyleSorted = 1u << 1,         // a list kept in sorted order
    kStyleReadOnly = 1u << 2,
    kStyleMultiline = 1u << 3,
    kStyleNoWrap = 1u << 4,         // lines do not wrap; no horizontal scroll bar
    kStyleVerticalScroll = 1u << 5,
    kStyleCentered = 1u << 6,
    kStyleTabStop = 1u << 7,
    kStyleBorder = 1u << 8,
    kStyleAutoScroll = 1u << 9,     // a one-line field scrolls sideways to take any length
    kStyleGroup = 1u << 10,         // starts a group for the arrow keys
};

inline constexpr int kNoControlId = -1;
inline constexpr int kIdOk = 1;
inline constexpr int kIdCancel = 2;

struct ControlTemplate {
    int id;
    ControlKind kind;
    std::u16string text;
    int x;
    int y;
    int width;
    int height;  // for a combo box: the field and its dropped list together
    unsigned styles;
};

struct DialogTemplate {
    int id;
    std::u16string caption;
    int width;
    int height;
    int fontPoints;       // the dialog font's size; its face is the system's dialog font
    bool minimizeBox;
    bool taskbarEntry;
    std::vector<ControlTemplate> controls;
};

}  // namespace corvane::ui
