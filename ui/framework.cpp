#include "ui/framework.h"

namespace corvane::ui {

namespace {

std::u16string& Name() {
    static std::u16string name = u"corvane";
    return name;
}

}  // namespace

std::u16string CWinApp::AppName() const {
    return Name();
}

int CWinApp::ExitInstance() {
    return 0;
}

std::u16string ApplicationName() {
    return Name();
}

void SetApplicationName(std::u16string name) {
    Name() = std::move(name);
}

std::u16string NameFromProgramPath(std::u16string_view path, std::u16string_view separators) {
    const auto folder = path.find_last_of(separators);
    std::u16string name(folder == std::u16string_view::npos ? path : path.substr(folder + 1));
    if (const auto dot = name.find_last_of(u'.'); dot != std::u16string::npos && dot > 0) {
        name.erase(dot);
    }
    return name;
}

}  // namespace corvane::ui
