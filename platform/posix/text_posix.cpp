// Text conversions. Every 8-bit code page of this platform is UTF-8 (the ANSI code page of
// a UTF-8 locale), so each conversion is between UTF-16 and UTF-8. Undecodable input (an
// unpaired surrogate, an invalid byte sequence) fails with ERROR_NO_UNICODE_TRANSLATION
// rather than turning into replacement characters: a report line never shows a host text
// that is not the one the user gave.

#include <string>

#include "platform/posix/posix_impl.h"
#include "platform/posix/utf8_posix.h"

namespace sys::platform {

namespace {

constexpr DWORD MB_PRECOMPOSED = 0x00000001;

bool IsKnownCodePage(unsigned codePage) {
    return codePage == CP_ACP || codePage == CP_THREAD_ACP || codePage == CP_UTF8;
}

std::size_t WideLength(LPCWSTR text) {
    std::size_t n = 0;
    while (text[n] != u'\0') {
        ++n;
    }
    return n;
}

}  // namespace

bool EncodeUtf8(LPCWSTR wide, std::size_t length, std::string& out, UnpairedSurrogate unpaired) {
    out.clear();
    out.reserve(length);
    for (std::size_t i = 0; i < length; ++i) {
        char32_t c = wide[i];
        if (c >= 0xD800 && c <= 0xDFFF) {
            const bool paired = c <= 0xDBFF && i + 1 < length && wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF;
            if (paired) {
                c = 0x10000 + ((c - 0xD800) << 10) + (wide[i + 1] - 0xDC00);
                ++i;
            } else if (unpaired == UnpairedSurrogate::Fail) {
                return false;
            } else {
                c = 0xFFFD;
            }
        }
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return true;
}

namespace {

// The code point of the well-formed UTF-8 sequence at bytes[i], and its length; 0 for an
// ill-formed one (overlong forms, encoded surrogates, code points above U+10FFFF, truncated
// sequences, stray continuation bytes).
std::size_t SequenceAt(const unsigned char* bytes, std::size_t length, std::size_t i, char32_t& c) {
    const unsigned char lead = bytes[i];
    std::size_t extra;
    char32_t minimum;
    if (lead < 0x80) {
        c = lead;
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        c = lead & 0x1F;
        extra = 1;
        minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        c = lead & 0x0F;
        extra = 2;
        minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        c = lead & 0x07;
        extra = 3;
        minimum = 0x10000;
    } else {
        return 0;
    }
    if (length - i <= extra) {
        return 0;
    }
    for (std::size_t k = 1; k <= extra; ++k) {
        const unsigned char next = bytes[i + k];
        if ((next & 0xC0) != 0x80) {
            return 0;
        }
        c = (c << 6) | (next & 0x3F);
    }
    if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        return 0;
    }
    return extra + 1;
}

}  // namespace

bool DecodeUtf8(const unsigned char* bytes, std::size_t length, std::u16string& out, IllFormedUtf8 illFormed) {
    out.clear();
    out.reserve(length);
    std::size_t i = 0;
    while (i < length) {
        char32_t c = 0;
        const std::size_t sequence = SequenceAt(bytes, length, i, c);
        if (sequence == 0) {
            if (illFormed == IllFormedUtf8::Fail) {
                return false;
            }
            out.push_back(u'\uFFFD');
            ++i;
            continue;
        }
        if (c >= 0x10000) {
            c -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
        i += sequence;
    }
    return true;
}

int WideCharToMultiByte(unsigned codePage, DWORD flags, LPCWSTR wide, int wideLength, char* out, int outSize,
                        const char* defaultChar, BOOL* usedDefaultChar) {
    if (!IsKnownCodePage(codePage) || wide == nullptr || wideLength == 0 || wideLength < -1 || outSize < 0
        || (outSize > 0 && out == nullptr) || defaultChar != nullptr || usedDefaultChar != nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (flags != 0 && flags != WC_ERR_INVALID_CHARS) {
        SetLastError(ERROR_INVALID_FLAGS);
        return 0;
    }
    const bool withTerminator = wideLength == -1;
    const std::size_t length = withTerminator ? WideLength(wide) + 1 : static_cast<std::size_t>(wideLength);
    std::string encoded;
    if (!EncodeUtf8(wide, length, encoded, UnpairedSurrogate::Fail)) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return 0;
    }
    if (encoded.size() > static_cast<std::size_t>(INT32_MAX)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const int needed = static_cast<int>(encoded.size());
    if (outSize == 0) {
        return needed;
    }
    if (needed > outSize) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    encoded.copy(out, encoded.size());
    return needed;
}

// MB_COMPOSITE asks for decomposed characters. The texts converted here are names from
// the resolvers, which are ASCII in practice, and Windows itself refuses the flag for
// UTF-8; it is accepted so that the callers' conversions work, and it changes nothing.
int MultiByteToWideChar(unsigned codePage, DWORD flags, const char* bytes, int byteLength, LPWSTR out,
                        int outSize) {
    if (!IsKnownCodePage(codePage) || bytes == nullptr || byteLength == 0 || byteLength < -1 || outSize < 0
        || (outSize > 0 && out == nullptr)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if ((flags & ~(MB_PRECOMPOSED | MB_COMPOSITE | MB_ERR_INVALID_CHARS)) != 0
        || (flags & (MB_PRECOMPOSED | MB_COMPOSITE)) == (MB_PRECOMPOSED | MB_COMPOSITE)) {
        SetLastError(ERROR_INVALID_FLAGS);
        return 0;
    }
    const auto* data = reinterpret_cast<const unsigned char*>(bytes);
    std::size_t length;
    if (byteLength == -1) {
        length = 0;
        while (data[length] != 0) {
            ++length;
        }
        ++length;  // the terminator is converted too
    } else {
        length = static_cast<std::size_t>(byteLength);
    }
    std::u16string decoded;
    if (!DecodeUtf8(data, length, decoded, IllFormedUtf8::Fail)) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return 0;
    }
    if (decoded.size() > static_cast<std::size_t>(INT32_MAX)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const int needed = static_cast<int>(decoded.size());
    if (outSize == 0) {
        return needed;
    }
    if (needed > outSize) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    decoded.copy(out, decoded.size());
    return needed;
}

}  // namespace sys::platform
