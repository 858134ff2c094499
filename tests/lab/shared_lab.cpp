#include "tests/lab/shared_lab.h"

#include <gtest/gtest.h>

#include <filesystem>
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

std::string CopyForEveryUser(Lab& lab, const std::string& program, const std::string& name) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::path(lab.WorkDirectory()) / "bin";
    fs::create_directories(dir);
    const auto open = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                      fs::perms::others_exec;
    fs::permissions(lab.WorkDirectory(), open);
    fs::permissions(dir, open);
    fs::copy_file(program, dir / name, fs::copy_options::overwrite_existing);
    fs::permissions(dir / name, open);
    return (dir / name).string();
}

}  // namespace corvane::lab
