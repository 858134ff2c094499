#pragma once

// Labs shared by the tests of one test program: a lab is built the first time a test asks
// for it and serves every later test that asks for the same one, instead of each test
// building it again. Tests that change a shared lab (a sysctl, a program that answers in
// the kernel's place) put it back before they end.

#include <functional>
#include <string>

#include "tests/lab/lab_network.h"

namespace corvane::lab {

// The lab known as `key`, built by `build` the first time (namespaces named after `tag`).
// A build that failed throws its LabError again for every later request, without building
// again. Every shared lab is torn down once the program's tests have ended.
Lab& SharedLab(const std::string& key, const std::string& tag, const std::function<void(Lab&)>& build);

// A copy of `program` in the lab's work folder under `name`, which every user may read and
// run wherever the build tree lies: for runs as an unprivileged user.
std::string CopyForEveryUser(Lab& lab, const std::string& program, const std::string& name);

}  // namespace corvane::lab
