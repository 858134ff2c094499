#include "core/code_page.h"

#include "sys/kernel.h"

namespace corvane {

unsigned ConversionCodePage() {
    static const unsigned codePage = [] {
        sys::OSVERSIONINFOW version{};
        version.dwOSVersionInfoSize = sizeof version;
        const bool threadCodePages = sys::GetVersionExW(&version) && version.dwPlatformId == sys::VER_PLATFORM_WIN32_NT
                                     && version.dwMajorVersion >= 5;
        return threadCodePages ? sys::CP_THREAD_ACP : sys::CP_ACP;
    }();
    return codePage;
}

}  // namespace corvane
