#pragma once

// A dialog template as the Win32 dialog manager reads it: a DLGTEMPLATE in memory,
// followed by the caption, the font and one DLGITEMTEMPLATE per control, each aligned on
// a DWORD, all in 16-bit words.

#include <vector>

#include "platform/win32/windows_headers.h"
#include "ui/dialog_template.h"

namespace corvane::ui {

// The dialog's own face name: the system maps it to its current dialog font.
inline constexpr wchar_t kDialogFontFace[] = L"MS Shell Dlg";

// The window and control styles that the template's kinds and styles stand for.
DWORD DialogStyle(const DialogTemplate& dialogTemplate);
DWORD DialogExtendedStyle(const DialogTemplate& dialogTemplate);
DWORD ControlWindowStyle(const ControlTemplate& control);
// The predefined window class of a kind, as its atom (0x0080 button ... 0x0085 combo box).
WORD ControlClassAtom(ControlKind kind);

// The template in memory, ready for DialogBoxIndirectParamW or CreateDialogIndirectParamW.
std::vector<WORD> BuildDialogTemplate(const DialogTemplate& dialogTemplate);

}  // namespace corvane::ui
