// The reduction of typed or pasted text to its host part, on arbitrary UTF-16 (the input's
// bytes taken in pairs, little-endian; an odd last byte is dropped).
//
// The result must be a fixed point, hold no "/", have no white space at either end, and be
// a piece of the input found after the first "://" (where there is one); text with nothing
// to cut must come back as it was.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/host_name.h"

namespace {

void Require(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "host_name_fuzz: oracle failed: %s\n", what);
        std::abort();
    }
}

bool HasNothingToCut(std::u16string_view text) {
    return text.find(u'/') == std::u16string_view::npos &&
           (text.empty() || (!corvane::IsHostWhiteSpace(text.front()) && !corvane::IsHostWhiteSpace(text.back())));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::u16string input;
    input.reserve(size / 2);
    for (std::size_t i = 0; i + 1 < size; i += 2) {
        input.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
    }

    std::u16string host = input;
    corvane::NormalizeHostName(host);

    Require(host.find(u'/') == std::u16string::npos, "a \"/\" is left");
    Require(host.empty() || !corvane::IsHostWhiteSpace(host.front()), "white space left at the start");
    Require(host.empty() || !corvane::IsHostWhiteSpace(host.back()), "white space left at the end");

    // Only what follows the first "://" can be the host.
    const std::size_t scheme = input.find(u"://");
    const std::u16string_view afterScheme =
        scheme == std::u16string::npos ? std::u16string_view(input) : std::u16string_view(input).substr(scheme + 3);
    Require(afterScheme.find(host) != std::u16string_view::npos, "the result is not a piece of the input");
    // Nothing but white space may be trimmed in front of it, and nothing but white space
    // between it and the path (or the end). An empty result stands at the start.
    const std::size_t at = host.empty() ? 0 : afterScheme.find(host);
    for (std::size_t i = 0; i < at; ++i) {
        Require(corvane::IsHostWhiteSpace(afterScheme[i]), "more than white space cut from the front");
    }
    for (std::size_t i = at + host.size(); i < afterScheme.size() && afterScheme[i] != u'/'; ++i) {
        Require(corvane::IsHostWhiteSpace(afterScheme[i]), "more than white space cut before the path");
    }
    if (scheme == std::u16string::npos && HasNothingToCut(input)) {
        Require(host == input, "text with nothing to cut was changed");
    }

    std::u16string again = host;
    corvane::NormalizeHostName(again);
    Require(again == host, "a second pass changed the result");
    return 0;
}
