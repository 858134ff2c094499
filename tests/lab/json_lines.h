#pragma once

// The JSON Lines a command printed, each line parsed by a real parser: a line that does not
// parse, or output that ends in a cut line, is a test failure.

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace corvane::lab {

std::vector<nlohmann::json> JsonLineObjects(const std::string& out);

}  // namespace corvane::lab
