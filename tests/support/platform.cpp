#include "tests/support/platform.h"

#include <cstdlib>

namespace corvane::testing {

// Wine gives every program it starts the path of its loader in the environment.
bool UnderWine() {
    return kOnWindows && std::getenv("WINELOADER") != nullptr;
}

}  // namespace corvane::testing
