#pragma once

// A program's --json output read as the JSON Lines it must be: one whole object a line,
// each read by a real parser. What is not fails the test where it was read, naming the
// line, and is left out of the objects.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/lab/text_pattern.h"

namespace corvane::lab {

// Each line as one object.
inline std::vector<nlohmann::json> JsonObjects(const std::vector<std::string>& lines) {
    std::vector<nlohmann::json> objects;
    for (const std::string& line : lines) {
        try {
            objects.push_back(nlohmann::json::parse(line));
        } catch (const nlohmann::json::exception& error) {
            ADD_FAILURE() << error.what() << " in: " << line;
        }
    }
    return objects;
}

// The objects of a whole output, whose last line must be whole too: ended, as after a run
// stopped with Ctrl-C.
inline std::vector<nlohmann::json> JsonObjects(const std::string& out) {
    EXPECT_TRUE(out.empty() || out.back() == '\n') << "a line was cut short:\n" << out;
    return JsonObjects(Lines(out));
}

}  // namespace corvane::lab
