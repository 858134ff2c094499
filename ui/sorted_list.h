#pragma once

// The order of a sorted list (the host field's history), the same in every backend: a
// new entry goes after every entry that compares less or equal to it without regard to
// case, so duplicates and the empty text are kept and equal entries stay in the order
// they came.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::ui {

// Compares code unit by code unit after simple case folding of the Latin, Greek and
// Cyrillic letters; below zero, zero or above zero.
int CompareWithoutCase(std::u16string_view left, std::u16string_view right);

// The index at which a sorted list of entries takes text.
std::size_t SortedInsertPosition(const std::vector<std::u16string>& entries, std::u16string_view text);

}  // namespace corvane::ui
