#pragma once

// The program's resources: the main dialog's template, its string table and its icon.

#include <string>
#include <string_view>

#include "ui/dialog_template.h"

namespace corvane::res {

inline constexpr int IDD_CORVANE_DIALOG = 102;
inline constexpr int IDS_SOCKETS_INIT_FAILED = 103;
inline constexpr int IDR_MAINFRAME = 128;

// Control ids of the main dialog.
inline constexpr int IDC_IPV4_ONLY = 1001;
inline constexpr int IDC_IPV6_ONLY = 1002;
inline constexpr int IDC_RESULTS = 1003;
inline constexpr int IDC_RESOLVE = 1004;
inline constexpr int IDC_CLEAR_CACHE = 1005;
inline constexpr int IDC_HOST = 1006;
inline constexpr int IDC_COPY_LAST_IP = 1007;
inline constexpr int IDC_PING = 1008;
inline constexpr int IDC_TRACERT = 1009;
inline constexpr int IDC_OWN_IP = 1010;
inline constexpr int IDC_ALTERNATE = 1011;

const ui::DialogTemplate& MainDialogTemplate();

// The string table; the empty text for an id it does not hold.
std::u16string LoadString(int id);

// The help page about the commands and the option boxes.
std::u16string_view HelpText();

// The resource paths of the application icon's images.
inline constexpr char kIconScalable[] = ":/corvane/icons/corvane.svg";
inline constexpr const char* kIconSizes[] = {":/corvane/icons/corvane-16.png", ":/corvane/icons/corvane-32.png",
                                             ":/corvane/icons/corvane-48.png"};

}  // namespace corvane::res
