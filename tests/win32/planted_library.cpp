// A library planted beside a program under the name of a system library. Loaded into a
// process, it leaves a file beside itself, named after itself with ".loaded" appended, and
// does nothing else: it exports nothing, so a program that binds it in the system
// library's place fails to find the entries it wants, and the file tells which one it got.

#include "platform/win32/windows_headers.h"

extern "C" ::BOOL WINAPI DllMain(::HINSTANCE module, ::DWORD reason, ::LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        wchar_t path[MAX_PATH + 8];
        const ::DWORD length = ::GetModuleFileNameW(module, path, MAX_PATH);
        if (length > 0 && length < MAX_PATH) {
            ::lstrcpyW(path + length, L".loaded");
            const ::HANDLE marker =
                ::CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
            // INVALID_HANDLE_VALUE, which the shared header leaves to the program's own name.
            if (marker != reinterpret_cast<::HANDLE>(static_cast<::LONG_PTR>(-1))) {
                ::CloseHandle(marker);
            }
        }
    }
    return 1;
}
