// Loads a library by its bare name the way a program without a restricted search does
// (LoadLibraryW: the program's own folder first). The planted-library check runs it first,
// to show that Wine, told to prefer such files, does load a planted one: the check's clean
// result for Corvane's programs then means something.

#include "platform/win32/windows_headers.h"

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        return 2;
    }
    return ::LoadLibraryW(argv[1]) != nullptr ? 0 : 1;
}
