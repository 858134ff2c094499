#include "cli/console_output.h"

#include <algorithm>
#include <optional>
#include <string>

#include "cli/terminal_text.h"
#include "core/text_conversion.h"
#include "sys/console.h"

namespace corvane::cli {

namespace {

// The most one console write is given: old consoles refuse writes much beyond 64 KiB.
constexpr std::size_t kConsoleChunk = 8192;
constexpr std::size_t kFileChunk = 65536;

bool WriteConsole(sys::HANDLE console, std::u16string_view text) {
    while (!text.empty()) {
        std::size_t count = std::min(text.size(), kConsoleChunk);
        // A surrogate pair is never split between two writes.
        if (count < text.size() && IsHighSurrogate(text[count - 1])) {
            --count;
        }
        sys::DWORD written = 0;
        if (!sys::WriteConsoleW(console, text.data(), static_cast<sys::DWORD>(count), &written, nullptr)
            || written == 0) {
            return false;
        }
        text.remove_prefix(std::min<std::size_t>(written, text.size()));
    }
    return true;
}

bool WriteBytes(sys::HANDLE file, std::string_view bytes) {
    while (!bytes.empty()) {
        const std::size_t count = std::min(bytes.size(), kFileChunk);
        sys::DWORD written = 0;
        if (!sys::WriteFile(file, bytes.data(), static_cast<sys::DWORD>(count), &written, nullptr) || written == 0) {
            return false;
        }
        bytes.remove_prefix(std::min<std::size_t>(written, bytes.size()));
    }
    return true;
}

}  // namespace

bool Print(Stream stream, std::u16string_view shown) {
    const sys::HANDLE handle =
        sys::GetStdHandle(stream == Stream::Output ? sys::STD_OUTPUT_HANDLE : sys::STD_ERROR_HANDLE);
    if (handle == nullptr || handle == sys::INVALID_HANDLE_VALUE) {
        return false;
    }
    sys::DWORD mode = 0;
    if (sys::GetConsoleMode(handle, &mode)) {
        return WriteConsole(handle, shown);
    }
    const std::optional<std::string> bytes = WideToUtf8(shown);
    return bytes && WriteBytes(handle, *bytes);
}

bool PrintMessage(Stream stream, std::string_view utf8) {
    return Print(stream, MessageText(utf8));
}

}  // namespace corvane::cli
