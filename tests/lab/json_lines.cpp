#include "tests/lab/json_lines.h"

#include <gtest/gtest.h>

#include "tests/lab/text_pattern.h"

namespace corvane::lab {

std::vector<nlohmann::json> JsonLineObjects(const std::string& out) {
    std::vector<nlohmann::json> objects;
    EXPECT_TRUE(out.empty() || out.back() == '\n') << "a line was cut short:\n" << out;
    for (const auto& line : Lines(out)) {
        try {
            objects.push_back(nlohmann::json::parse(line));
        } catch (const nlohmann::json::exception& error) {
            ADD_FAILURE() << error.what() << " in: " << line;
        }
    }
    return objects;
}

}  // namespace corvane::lab
