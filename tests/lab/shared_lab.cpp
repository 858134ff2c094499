#include "tests/lab/shared_lab.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>

namespace corvane::lab {

namespace {

struct Built {
    std::unique_ptr<Lab> lab;
    std::string error;  // why the build failed, when it did
};

std::map<std::string, Built>* g_labs = nullptr;

// Tears the labs down after the last test, before the program reports and exits.
class SharedLabTeardown : public ::testing::Environment {
public:
    void TearDown() override {
        delete g_labs;
        g_labs = nullptr;
    }
};

[[maybe_unused]] ::testing::Environment* const g_teardown =
    ::testing::AddGlobalTestEnvironment(new SharedLabTeardown);

}  // namespace

Lab& SharedLab(const std::string& key, const std::string& tag, const std::function<void(Lab&)>& build) {
    if (g_labs == nullptr) g_labs = new std::map<std::string, Built>;
    auto found = g_labs->find(key);
    if (found == g_labs->end()) {
        Built built;
        try {
            auto lab = std::make_unique<Lab>(tag);
            build(*lab);
            built.lab = std::move(lab);
        } catch (const std::exception& error) {
            built.error = error.what();
        }
        found = g_labs->emplace(key, std::move(built)).first;
    }
    if (!found->second.lab) throw LabError("building the lab " + key + " failed: " + found->second.error);
    return *found->second.lab;
}

}  // namespace corvane::lab
