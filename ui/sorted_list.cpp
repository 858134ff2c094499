#include "ui/sorted_list.h"

#include <algorithm>

namespace corvane::ui {

namespace {

// The lower-case partner of a capital letter; every other code unit as it is.
char16_t Fold(char16_t unit) {
    if ((unit >= u'A' && unit <= u'Z') || (unit >= 0xC0 && unit <= 0xDE && unit != 0xD7)
        || (unit >= 0x391 && unit <= 0x3AB && unit != 0x3A2) || (unit >= 0x410 && unit <= 0x42F)) {
        return static_cast<char16_t>(unit + 0x20);
    }
    if (unit >= 0x400 && unit <= 0x40F) {
        return static_cast<char16_t>(unit + 0x50);
    }
    // Latin Extended-A pairs a capital with the small letter after it; the pairs start on
    // an even code point except between U+0139 and U+0148 and from U+0179 on.
    if ((unit >= 0x100 && unit <= 0x137 && unit != 0x130) || (unit >= 0x14A && unit <= 0x177)) {
        return (unit % 2 == 0) ? static_cast<char16_t>(unit + 1) : unit;
    }
    if ((unit >= 0x139 && unit <= 0x148) || (unit >= 0x179 && unit <= 0x17E)) {
        return (unit % 2 == 1) ? static_cast<char16_t>(unit + 1) : unit;
    }
    return unit;
}

}  // namespace

int CompareWithoutCase(std::u16string_view left, std::u16string_view right) {
    const std::size_t common = std::min(left.size(), right.size());
    for (std::size_t i = 0; i < common; ++i) {
        const char16_t a = Fold(left[i]);
        const char16_t b = Fold(right[i]);
        if (a != b) {
            return a < b ? -1 : 1;
        }
    }
    if (left.size() == right.size()) {
        return 0;
    }
    return left.size() < right.size() ? -1 : 1;
}

std::size_t SortedInsertPosition(const std::vector<std::u16string>& entries, std::u16string_view text) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (CompareWithoutCase(entries[i], text) > 0) {
            return i;
        }
    }
    return entries.size();
}

}  // namespace corvane::ui
