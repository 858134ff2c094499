// with_failing_socket_option LEVEL OPTION PROGRAM [ARG...]
//
// Runs PROGRAM (looked up in PATH, no shell) with a seccomp filter under which every
// setsockopt of the socket option OPTION at LEVEL (both decimal) fails with ENOPROTOOPT,
// as on a kernel that lacks the option; every other system call, and every other
// setsockopt, goes through unchanged. It gives tests a real failed setsockopt without
// touching the program.

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__x86_64__)
#define NATIVE_AUDIT_ARCH AUDIT_ARCH_X86_64
#elif defined(__aarch64__)
#define NATIVE_AUDIT_ARCH AUDIT_ARCH_AARCH64
#else
#error "with_failing_socket_option knows the system call ABI of x86-64 and AArch64 only"
#endif

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "an argument's low 32 bits are read at its own offset");

namespace {

bool ParseNumber(const char* text, unsigned* value) {
    char* end = nullptr;
    errno = 0;
    const unsigned long parsed = std::strtoul(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || parsed > 0xFFFFFFFFul) {
        return false;
    }
    *value = static_cast<unsigned>(parsed);
    return true;
}

// The offset of the low 32 bits of system call argument n.
constexpr unsigned ArgumentOffset(unsigned n) {
    return static_cast<unsigned>(offsetof(seccomp_data, args) + n * sizeof(std::uint64_t));
}

}  // namespace

int main(int argc, char** argv) {
    unsigned level = 0;
    unsigned option = 0;
    if (argc < 4 || !ParseNumber(argv[1], &level) || !ParseNumber(argv[2], &option)) {
        std::fprintf(stderr, "usage: with_failing_socket_option LEVEL OPTION PROGRAM [ARG...]\n");
        return 125;
    }
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, NATIVE_AUDIT_ARCH, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_setsockopt, 0, 5),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, ArgumentOffset(1)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, level, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, ArgumentOffset(2)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, option, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (ENOPROTOOPT & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
        std::fprintf(stderr, "with_failing_socket_option: PR_SET_NO_NEW_PRIVS: %s\n", std::strerror(errno));
        return 125;
    }
    if (::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program, 0, 0) != 0) {
        std::fprintf(stderr, "with_failing_socket_option: PR_SET_SECCOMP: %s\n", std::strerror(errno));
        return 125;
    }
    ::execvp(argv[3], argv + 3);
    std::fprintf(stderr, "with_failing_socket_option: cannot run %s: %s\n", argv[3], std::strerror(errno));
    return 127;
}
