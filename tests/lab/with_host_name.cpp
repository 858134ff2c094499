// with_host_name NAME PROGRAM [ARG...]
//
// Runs PROGRAM (looked up in PATH, no shell) in a UTS namespace of its own whose host name
// is NAME. `ip netns exec` gives a lab host its own network and resolver files but leaves
// the machine's host name in place, so a test that needs the lab host to have its own
// name puts this between `ip netns exec` and the program. The machine's name is not
// touched.

#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: with_host_name NAME PROGRAM [ARG...]\n");
        return 125;
    }
    if (::unshare(CLONE_NEWUTS) != 0) {
        std::fprintf(stderr, "with_host_name: unshare(CLONE_NEWUTS): %s\n", std::strerror(errno));
        return 125;
    }
    if (::sethostname(argv[1], std::strlen(argv[1])) != 0) {
        std::fprintf(stderr, "with_host_name: sethostname(%s): %s\n", argv[1], std::strerror(errno));
        return 125;
    }
    ::execvp(argv[2], argv + 2);
    std::fprintf(stderr, "with_host_name: cannot run %s: %s\n", argv[2], std::strerror(errno));
    return 127;
}
