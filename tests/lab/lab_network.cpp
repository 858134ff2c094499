#include "tests/lab/lab_network.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace corvane::lab {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr Milliseconds kSetupLimit{10000};
constexpr Milliseconds kStopGrace{2000};
constexpr Milliseconds kDnsStartLimit{5000};
// How often a wait looks at a background program's output again: its writes come in
// lines far apart compared with this.
constexpr Milliseconds kOutputCheck{5};

std::string Join(const std::vector<std::string>& words) {
    std::string text;
    for (const auto& word : words) {
        if (!text.empty()) text += ' ';
        text += word;
    }
    return text;
}

// Closes a descriptor once, when its owner goes.
class Fd {
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd() { Close(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int Get() const { return m_fd; }
    void Close() {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd;
};

// posix_spawn's attribute and file-action objects, destroyed on every path.
class SpawnSetup {
public:
    SpawnSetup() {
        posix_spawn_file_actions_init(&m_actions);
        posix_spawnattr_init(&m_attr);
        // A process group of its own lets a time limit or Stop() end the program together
        // with whatever it started; signals blocked or ignored here must not leak into it.
        posix_spawnattr_setflags(&m_attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                              POSIX_SPAWN_SETSIGDEF);
        posix_spawnattr_setpgroup(&m_attr, 0);
        sigset_t mask;
        sigemptyset(&mask);
        posix_spawnattr_setsigmask(&m_attr, &mask);
        sigset_t defaults;
        sigemptyset(&defaults);
        for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD}) sigaddset(&defaults, sig);
        posix_spawnattr_setsigdefault(&m_attr, &defaults);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&m_actions);
        posix_spawnattr_destroy(&m_attr);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    posix_spawn_file_actions_t* Actions() { return &m_actions; }
    const posix_spawnattr_t* Attr() const { return &m_attr; }

    // Returns 0 or the errno posix_spawnp reported.
    int Spawn(pid_t* pid, const std::vector<std::string>& argv) {
        std::vector<char*> args;
        args.reserve(argv.size() + 1);
        for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        return posix_spawnp(pid, args[0], &m_actions, &m_attr, args.data(), environ);
    }

private:
    posix_spawn_file_actions_t m_actions;
    posix_spawnattr_t m_attr;
};

// Waits for pid until the deadline; true when its status was collected.
bool WaitUntil(pid_t pid, int* status, Clock::time_point deadline) {
    for (;;) {
        pid_t done = ::waitpid(pid, status, WNOHANG);
        if (done == pid) return true;
        if (done < 0 && errno != EINTR) return true;  // nothing left to collect
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(Milliseconds(2));
    }
}

void RecordStatus(int status, CommandResult* result) {
    if (WIFEXITED(status)) result->exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result->signal = WTERMSIG(status);
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteFile(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) throw LabError("cannot write " + path.string());
}

std::string RequireProgram(const std::string& name) {
    std::string path = FindProgram(name);
    if (path.empty()) throw LabError(name + " is not installed");
    return path;
}

// The way /proc/<pid>/net/udp{,6} shows a local address: each 32-bit word of the address
// as the machine stores it, in hex, then the port.
std::string ProcNetLocalAddress(const std::string& address, int port) {
    unsigned char bytes[16] = {};
    bool v6 = address.find(':') != std::string::npos;
    if (::inet_pton(v6 ? AF_INET6 : AF_INET, address.c_str(), bytes) != 1) {
        throw LabError("not an IP address: " + address);
    }
    std::string text;
    for (int word = 0; word < (v6 ? 4 : 1); ++word) {
        std::uint32_t value = 0;
        std::memcpy(&value, bytes + 4 * word, sizeof value);
        char hex[9];
        std::snprintf(hex, sizeof hex, "%08X", value);
        text += hex;
    }
    char port_hex[6];
    std::snprintf(port_hex, sizeof port_hex, ":%04X", static_cast<unsigned>(port));
    return text + port_hex;
}

// A dnsmasq option that serves one A or AAAA record of `name` as raw data. Unlike a hosts
// file entry it makes no PTR record, and unlike --address it covers no names under `name`.
std::string AddressRecordArgument(const std::string& name, const std::string& address) {
    unsigned char bytes[16] = {};
    const bool v6 = address.find(':') != std::string::npos;
    if (::inet_pton(v6 ? AF_INET6 : AF_INET, address.c_str(), bytes) != 1) {
        throw LabError("not an IP address: " + address);
    }
    std::string hex;
    for (int i = 0; i < (v6 ? 16 : 4); ++i) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02X", static_cast<unsigned>(bytes[i]));
        hex += pair;
    }
    return "--dns-rr=" + name + (v6 ? ",28," : ",1,") + hex;
}

// A sysctl's file: "net.ipv4.ip_forward" is /proc/sys/net/ipv4/ip_forward.
std::string SysctlPath(const std::string& key) {
    std::string path = key;
    std::replace(path.begin(), path.end(), '.', '/');
    return "/proc/sys/" + path;
}

// A sysctl of the namespace: the kernel resolves /proc/sys/net from the thread that opens
// it, so a thread inside the namespace writes it without starting a program.
void SetSysctlIn(const std::string& ns, const std::string& key, const std::string& value) {
    InNetworkNamespace(ns, [&] {
        const std::string path = SysctlPath(key);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) throw LabError("cannot open " + path + ": " + std::strerror(errno));
        const ssize_t written = ::write(fd, value.data(), value.size());
        const int error = errno;
        ::close(fd);
        if (written != static_cast<ssize_t>(value.size())) {
            throw LabError("cannot set " + key + " to " + value + ": " + std::strerror(error));
        }
    });
}

std::string SysctlIn(const std::string& ns, const std::string& key) {
    std::string value;
    InNetworkNamespace(ns, [&] {
        const std::string path = SysctlPath(key);
        std::ifstream in(path);
        if (!std::getline(in, value)) throw LabError("cannot read " + path);
    });
    return value;
}

std::atomic<int> g_lab_instances{0};

// The pid in a name this lab's tag made ("<tag><pid>-<instance>-..."), or 0 when the name
// is not one of them.
pid_t PidInLabName(const std::string& name, const std::string& tag) {
    if (name.compare(0, tag.size(), tag) != 0) return 0;
    size_t digits_end = name.find('-', tag.size());
    if (digits_end == std::string::npos || digits_end == tag.size()) return 0;
    std::string digits = name.substr(tag.size(), digits_end - tag.size());
    if (digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 9) return 0;
    return static_cast<pid_t>(std::stol(digits));
}

bool ProcessAlive(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

}  // namespace

std::string CommandResult::Describe() const {
    std::string text;
    if (timed_out) {
        text = "timed out";
    } else if (signal != 0) {
        text = "killed by signal " + std::to_string(signal);
    } else {
        text = "exit " + std::to_string(exit_code);
    }
    if (!err.empty()) text += ", stderr: " + err;
    return text;
}

CommandResult RunCommand(const std::vector<std::string>& argv, Milliseconds limit) {
    if (argv.empty()) throw LabError("RunCommand needs a program");
    CommandResult result;

    int out_pipe[2];
    int err_pipe[2];
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) throw LabError("pipe: " + std::string(std::strerror(errno)));
    Fd out_read(out_pipe[0]), out_write(out_pipe[1]);
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) throw LabError("pipe: " + std::string(std::strerror(errno)));
    Fd err_read(err_pipe[0]), err_write(err_pipe[1]);

    SpawnSetup setup;
    posix_spawn_file_actions_addopen(setup.Actions(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(setup.Actions(), out_write.Get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(setup.Actions(), err_write.Get(), STDERR_FILENO);

    const auto start = Clock::now();
    pid_t pid = -1;
    int spawn_error = setup.Spawn(&pid, argv);
    out_write.Close();
    err_write.Close();
    if (spawn_error != 0) {
        result.exit_code = 127;
        result.err = "cannot start " + argv[0] + ": " + std::strerror(spawn_error);
        return result;
    }

    auto deadline = start + limit;
    bool killed = false;
    pollfd fds[2] = {{out_read.Get(), POLLIN, 0}, {err_read.Get(), POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    while (fds[0].fd >= 0 || fds[1].fd >= 0) {
        auto now = Clock::now();
        if (now >= deadline) {
            if (killed) break;
            // Out of time: end the program with its whole group, then give the pipes a
            // moment to drain what was written before.
            ::kill(-pid, SIGKILL);
            killed = true;
            deadline = now + Milliseconds(1000);
            continue;
        }
        auto wait_ms = std::chrono::duration_cast<Milliseconds>(deadline - now).count() + 1;
        int ready = ::poll(fds, 2, static_cast<int>(wait_ms));
        if (ready < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buffer[4096];
            ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                sinks[i]->append(buffer, static_cast<size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                fds[i].fd = -1;
            }
        }
    }

    int status = 0;
    if (!WaitUntil(pid, &status, killed ? Clock::now() : start + limit)) {
        ::kill(-pid, SIGKILL);
        killed = true;
        WaitUntil(pid, &status, Clock::time_point::max());
    }
    result.elapsed = Clock::now() - start;
    RecordStatus(status, &result);
    // A program that had exited by itself before the kill only left others of its group
    // behind: that is not running out of time.
    result.timed_out = killed && result.exit_code < 0;
    return result;
}

void InNetworkNamespace(const std::string& ns, const std::function<void()>& work) {
    std::exception_ptr failure;
    std::thread([&] {
        try {
            const int fd = ::open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) throw LabError("cannot open namespace " + ns + ": " + std::strerror(errno));
            const int entered = ::setns(fd, CLONE_NEWNET);
            const int error = errno;
            ::close(fd);
            if (entered != 0) throw LabError("cannot enter namespace " + ns + ": " + std::strerror(error));
            work();
        } catch (...) {
            failure = std::current_exception();
        }
    }).join();
    if (failure) std::rethrow_exception(failure);
}

std::string FindProgram(const std::string& name) {
    if (name.find('/') != std::string::npos) return ::access(name.c_str(), X_OK) == 0 ? name : "";
    std::string dirs;
    if (const char* path = std::getenv("PATH")) dirs = path;
    dirs += ":/usr/local/sbin:/usr/sbin:/sbin:/usr/bin:/bin";
    std::stringstream stream(dirs);
    std::string dir;
    while (std::getline(stream, dir, ':')) {
        if (dir.empty()) continue;
        std::string candidate = dir + "/" + name;
        struct stat info {};
        if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
            ::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return "";
}

BackgroundProcess::BackgroundProcess(const std::vector<std::string>& argv, const std::string& output_path)
    : m_started(Clock::now()), m_output_path(output_path) {
    if (argv.empty()) throw LabError("a background process needs a program");
    SpawnSetup setup;
    posix_spawn_file_actions_addopen(setup.Actions(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(setup.Actions(), STDOUT_FILENO, output_path.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(setup.Actions(), STDOUT_FILENO, STDERR_FILENO);
    int error = setup.Spawn(&m_pid, argv);
    if (error != 0) {
        m_pid = -1;
        throw LabError("cannot start " + Join(argv) + ": " + std::strerror(error));
    }
}

BackgroundProcess::~BackgroundProcess() { Stop(); }

std::string BackgroundProcess::Output() const { return ReadFile(m_output_path); }

bool BackgroundProcess::WaitForOutput(const std::function<bool(const std::string&)>& done, Milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
        // The status first: once the program has ended, the file holds all it wrote.
        const bool running = Running();
        if (done(Output())) return true;
        if (!running || Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(kOutputCheck);
    }
}

void BackgroundProcess::Reaped(int status) {
    m_reaped = true;
    m_status = status;
    m_ended = Clock::now();
}

bool BackgroundProcess::Running() {
    if (m_pid < 0 || m_reaped) return false;
    int status = 0;
    if (::waitpid(m_pid, &status, WNOHANG) == m_pid) Reaped(status);
    return !m_reaped;
}

void BackgroundProcess::Signal(int sig) {
    if (m_pid < 0 || m_reaped) throw LabError("no running program to signal");
    if (::kill(-m_pid, sig) != 0) throw LabError("kill: " + std::string(std::strerror(errno)));
}

CommandResult BackgroundProcess::Wait(Milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (Running() && Clock::now() < deadline) std::this_thread::sleep_for(Milliseconds(2));
    CommandResult result;
    // Read after the status: whatever the program wrote before it ended is in the file.
    const bool ended = !Running();
    result.out = Output();
    if (!ended) {
        result.timed_out = true;
        result.elapsed = Clock::now() - m_started;
        return result;
    }
    RecordStatus(m_status, &result);
    result.elapsed = m_ended - m_started;
    return result;
}

void BackgroundProcess::Stop() noexcept {
    if (m_pid < 0 || m_reaped) return;
    int status = 0;
    ::kill(-m_pid, SIGTERM);
    if (!WaitUntil(m_pid, &status, Clock::now() + kStopGrace)) {
        ::kill(-m_pid, SIGKILL);
        WaitUntil(m_pid, &status, Clock::time_point::max());
    }
    Reaped(status);
}

std::string WithoutPrefix(const std::string& address) { return address.substr(0, address.find('/')); }

Lab::Lab(std::string tag) {
    m_prefix = tag + std::to_string(::getpid()) + "-" + std::to_string(g_lab_instances++) + "-";
    RemoveLabsOfEndedRuns(tag);
    fs::path dir = fs::temp_directory_path() / (m_prefix + "work");
    std::error_code ignored;
    fs::remove_all(dir, ignored);  // left by a crashed run with the same pid
    fs::create_directories(dir);
    m_work_dir = dir.string();
}

void Lab::RemoveLabsOfEndedRuns(const std::string& tag) noexcept {
    // A test process that was killed never ran its teardown. Its pid is in every name it
    // made; once no process has that pid, nothing of it is in use any more. Labs of live
    // processes, such as parallel tests, are left alone.
    std::error_code ignored;
    auto ended = [&tag](const std::string& name) {
        pid_t pid = PidInLabName(name, tag);
        return pid > 0 && pid != ::getpid() && !ProcessAlive(pid);
    };
    for (const auto& dir : {fs::path("/run/netns"), fs::path("/etc/netns")}) {
        for (const auto& entry : fs::directory_iterator(dir, ignored)) {
            std::string name = entry.path().filename().string();
            if (ended(name)) RemoveNamespace(name);
        }
    }
    for (const auto& entry : fs::directory_iterator(fs::temp_directory_path(ignored), ignored)) {
        if (ended(entry.path().filename().string())) fs::remove_all(entry.path(), ignored);
    }
}

Lab::~Lab() {
    for (auto it = m_processes.rbegin(); it != m_processes.rend(); ++it) (*it)->Stop();
    m_processes.clear();
    for (auto it = m_host_order.rbegin(); it != m_host_order.rend(); ++it) {
        RemoveNamespace(m_hosts.at(*it).ns);
    }
    std::error_code ignored;
    fs::remove_all(m_work_dir, ignored);
}

bool Lab::Available(std::string* why) {
    auto fail = [why](const std::string& reason) {
        if (why) *why = reason;
        return false;
    };
    if (::geteuid() != 0) return fail("the network lab needs root (network namespaces)");
    for (const char* program : {"ip", "dnsmasq"}) {
        if (FindProgram(program).empty()) return fail(std::string("the network lab needs ") + program);
    }
    // Listing namespaces is not enough: creating one needs the rights to mount /run/netns.
    std::string probe = "cvprobe" + std::to_string(::getpid());
    std::string ip = FindProgram("ip");
    RemoveNamespace(probe);
    CommandResult added = RunCommand({ip, "netns", "add", probe}, kSetupLimit);
    if (!added.Ok()) return fail("ip netns add does not work here: " + added.Describe());
    CommandResult ran = RunCommand({ip, "netns", "exec", probe, ip, "link", "set", "lo", "up"}, kSetupLimit);
    RemoveNamespace(probe);
    if (!ran.Ok()) return fail("ip netns exec does not work here: " + ran.Describe());
    return true;
}

std::string Lab::NamespaceFor(const std::string& host) const { return m_prefix + host; }

const std::string& Lab::AddHost(const std::string& host) {
    if (host.empty() || host.find('/') != std::string::npos) throw LabError("bad host name '" + host + "'");
    if (m_hosts.count(host) != 0) throw LabError("host " + host + " exists already");
    std::string ns = NamespaceFor(host);
    RemoveNamespace(ns);
    Ip({"netns", "add", ns});
    m_hosts[host] = Host{ns, 0};
    m_host_order.push_back(host);
    Ip({"-n", ns, "link", "set", "lo", "up"});
    // Without duplicate address detection every IPv6 address, link-local ones included,
    // works the moment it is added; otherwise neighbour discovery through a router fails
    // for the first seconds of a lab's life.
    try {
        SetSysctlIn(ns, "net.ipv6.conf.all.accept_dad", "0");
        SetSysctlIn(ns, "net.ipv6.conf.default.accept_dad", "0");
    } catch (const LabError& error) {
        throw LabError("cannot turn duplicate address detection off in " + host + ": " + error.what());
    }
    // ICMPv6 error answers are rate-limited per destination (one a second by default), so
    // a router would leave all but the first of a quick series of time-exceeded answers out.
    try {
        SetSysctlIn(ns, "net.ipv6.icmp.ratelimit", "0");
    } catch (const LabError& error) {
        throw LabError("cannot turn the ICMPv6 rate limit off in " + host + ": " + error.what());
    }
    return m_hosts[host].ns;
}

const std::string& Lab::Namespace(const std::string& host) const { return FindHost(host).ns; }

Lab::Host& Lab::FindHost(const std::string& host) {
    auto it = m_hosts.find(host);
    if (it == m_hosts.end()) throw LabError("no host " + host + " in the lab");
    return it->second;
}

const Lab::Host& Lab::FindHost(const std::string& host) const {
    auto it = m_hosts.find(host);
    if (it == m_hosts.end()) throw LabError("no host " + host + " in the lab");
    return it->second;
}

LinkNames Lab::Connect(const Endpoint& a, const Endpoint& b) {
    Host& host_a = FindHost(a.host);
    Host& host_b = FindHost(b.host);
    if (&host_a == &host_b) throw LabError("a link needs two different hosts, got " + a.host + " twice");
    LinkNames names{"eth" + std::to_string(host_a.interfaces), "eth" + std::to_string(host_b.interfaces)};
    // Both ends are born inside their namespaces, so interface names only have to be
    // unique per host, never across the machine or across parallel labs.
    Ip({"link", "add", names.a_interface, "netns", host_a.ns, "type", "veth", "peer", "name",
        names.b_interface, "netns", host_b.ns});
    ++host_a.interfaces;
    ++host_b.interfaces;
    for (const auto& [end, name] : {std::pair{&a, names.a_interface}, std::pair{&b, names.b_interface}}) {
        std::vector<std::string> commands;
        if (!end->ipv4.empty()) commands.push_back("addr add " + end->ipv4 + " dev " + name);
        if (!end->ipv6.empty()) commands.push_back("addr add " + end->ipv6 + " dev " + name + " nodad");
        commands.push_back("link set " + name + " up");
        IpBatch({"-n", FindHost(end->host).ns}, commands);
    }
    return names;
}

void Lab::AddRoute(const std::string& host, const std::string& destination, const std::string& via) {
    const std::string family = via.find(':') != std::string::npos ? "-6" : "-4";
    Ip({"-n", FindHost(host).ns, family, "route", "add", destination, "via", via});
}

void Lab::AddRoutes(const std::string& host, const std::vector<Route>& routes) {
    // One batch per family: the family of a "default" destination is the gateway's.
    for (const bool v6 : {false, true}) {
        std::vector<std::string> commands;
        for (const Route& route : routes) {
            if ((route.via.find(':') != std::string::npos) == v6) {
                commands.push_back("route add " + route.destination + " via " + route.via);
            }
        }
        if (!commands.empty()) IpBatch({"-n", FindHost(host).ns, v6 ? "-6" : "-4"}, commands);
    }
}

void Lab::EnableForwarding(const std::string& host) {
    try {
        SetSysctlIn(FindHost(host).ns, "net.ipv4.ip_forward", "1");
        SetSysctlIn(FindHost(host).ns, "net.ipv6.conf.all.forwarding", "1");
    } catch (const LabError& error) {
        throw LabError("cannot turn forwarding on in " + host + ": " + error.what());
    }
}

CommandResult Lab::Run(const std::string& host, const std::vector<std::string>& argv, Milliseconds limit) const {
    std::vector<std::string> full{RequireProgram("ip"), "netns", "exec", FindHost(host).ns};
    full.insert(full.end(), argv.begin(), argv.end());
    return RunCommand(full, limit);
}

CommandResult Lab::RunAs(const std::string& host, uid_t uid, gid_t gid, const std::vector<std::string>& argv,
                         Milliseconds limit) const {
    // setpriv changes the ids after `ip netns exec` has set up the host as root; leaving
    // root drops the capabilities, and the inheritable set is cleared as well so that
    // nothing can come back at the exec.
    std::vector<std::string> full{RequireProgram("setpriv"),
                                  "--reuid=" + std::to_string(uid),
                                  "--regid=" + std::to_string(gid),
                                  "--clear-groups",
                                  "--inh-caps=-all",
                                  "--"};
    full.insert(full.end(), argv.begin(), argv.end());
    return Run(host, full, limit);
}

void Lab::SetSysctl(const std::string& host, const std::string& key, const std::string& value) {
    try {
        SetSysctlIn(FindHost(host).ns, key, value);
    } catch (const LabError& error) {
        throw LabError("in " + host + ": " + error.what());
    }
}

std::string Lab::Sysctl(const std::string& host, const std::string& key) const {
    try {
        return SysctlIn(FindHost(host).ns, key);
    } catch (const LabError& error) {
        throw LabError("in " + host + ": " + error.what());
    }
}

BackgroundProcess& Lab::Start(const std::string& host, const std::vector<std::string>& argv,
                              const std::string& output_name) {
    std::vector<std::string> full{RequireProgram("ip"), "netns", "exec", FindHost(host).ns};
    full.insert(full.end(), argv.begin(), argv.end());
    auto output = (fs::path(m_work_dir) / output_name).string();
    m_processes.push_back(std::make_unique<BackgroundProcess>(full, output));
    return *m_processes.back();
}

void Lab::StartDns(const std::string& host, const std::string& listen_address, const DnsZone& zone,
                   const std::vector<ZoneText>& texts) {
    const fs::path dir(m_work_dir);
    const std::string tag = "dns-" + host;
    std::string hosts_text;
    std::vector<std::string> forward_only;
    for (const auto& entry : zone.hosts) {
        if (entry.reverse) {
            for (const auto& address : entry.addresses) hosts_text += address + " " + entry.name + "\n";
        } else {
            // dnsmasq answers the raw records of a name last given first, so they go in
            // backwards to come out in the zone's order.
            for (auto it = entry.addresses.rbegin(); it != entry.addresses.rend(); ++it) {
                forward_only.push_back(AddressRecordArgument(entry.name, *it));
            }
        }
    }
    const std::string hosts_file = (dir / (tag + ".hosts")).string();
    WriteFile(hosts_file, hosts_text);
    m_dns_log = (dir / (tag + ".log")).string();

    // TXT records go in a configuration file of their own: only there does dnsmasq take a
    // quoted text as one string, commas and all (on its command line the quotes would stay).
    std::string conf_file = "/dev/null";
    if (!texts.empty()) {
        std::string conf_text;
        for (const auto& text : texts) conf_text += "txt-record=" + text.name + ",\"" + text.text + "\"\n";
        conf_file = (dir / (tag + ".conf")).string();
        WriteFile(conf_file, conf_text);
    }

    std::vector<std::string> argv{
        RequireProgram("dnsmasq"),
        "--keep-in-foreground",
        "--conf-file=" + conf_file,
        // Only the zone counts: no upstream servers, no /etc/hosts of the machine.
        "--no-resolv",
        "--no-hosts",
        "--addn-hosts=" + hosts_file,
        "--local=/" + zone.domain + "/",
        // Several addresses of a name come back in the order the zone lists them, every
        // time, so a test can compare two programs' answers.
        "--no-round-robin",
        "--bind-interfaces",
        "--listen-address=" + listen_address,
        "--port=53",
        "--user=root",
        "--pid-file=" + (dir / (tag + ".pid")).string(),
        "--log-facility=" + m_dns_log,
        "--log-queries",
    };
    for (const auto& alias : zone.aliases) argv.push_back("--cname=" + alias.alias + "," + alias.target);
    argv.insert(argv.end(), forward_only.begin(), forward_only.end());

    BackgroundProcess& server = Start(host, argv, tag + ".out");

    // Bound once its UDP socket shows in the namespace's socket table.
    const std::string wanted = ProcNetLocalAddress(listen_address, 53);
    const std::string table = listen_address.find(':') != std::string::npos ? "udp6" : "udp";
    const auto deadline = Clock::now() + kDnsStartLimit;
    for (;;) {
        if (!server.Running()) {
            throw LabError("dnsmasq in " + host + " ended at start: " + ReadFile(server.OutputPath()) +
                           ReadFile(m_dns_log));
        }
        std::string sockets = ReadFile("/proc/" + std::to_string(server.Pid()) + "/net/" + table);
        if (sockets.find(wanted) != std::string::npos) return;
        if (Clock::now() >= deadline) {
            throw LabError("dnsmasq in " + host + " did not bind " + listen_address + ":53 in time: " +
                           ReadFile(server.OutputPath()) + ReadFile(m_dns_log));
        }
        std::this_thread::sleep_for(Milliseconds(10));
    }
}

std::string Lab::DnsLog() const { return m_dns_log.empty() ? "" : ReadFile(m_dns_log); }

void Lab::SetResolver(const std::string& host, const ResolverSetup& setup) {
    // `ip netns exec` bind-mounts every file of /etc/netns/<namespace> over its namesake in
    // /etc, so the host's programs read these instead of the machine's.
    fs::path dir = fs::path("/etc/netns") / FindHost(host).ns;
    fs::create_directories(dir);
    std::string resolv;
    for (const auto& server : setup.nameservers) resolv += "nameserver " + server + "\n";
    if (!setup.search.empty()) resolv += "search " + Join(setup.search) + "\n";
    WriteFile(dir / "resolv.conf", resolv);
    std::string hosts = "127.0.0.1 localhost\n::1 localhost ip6-localhost ip6-loopback\n";
    for (const auto& line : setup.hosts_lines) hosts += line + "\n";
    WriteFile(dir / "hosts", hosts);
}

void Lab::Ip(const std::vector<std::string>& args) const {
    std::vector<std::string> argv{RequireProgram("ip")};
    argv.insert(argv.end(), args.begin(), args.end());
    CommandResult result = RunCommand(argv, kSetupLimit);
    if (!result.Ok()) throw LabError(Join(argv) + ": " + result.Describe());
}

void Lab::IpBatch(const std::vector<std::string>& options, const std::vector<std::string>& commands) {
    // Starting `ip` costs far more than any one command it runs, and a lab has hundreds.
    const fs::path file = fs::path(m_work_dir) / ("ip-batch-" + std::to_string(++m_batches));
    std::string text;
    for (const auto& command : commands) text += command + "\n";
    WriteFile(file, text);
    std::vector<std::string> args = options;
    args.insert(args.end(), {"-batch", file.string()});
    try {
        Ip(args);
    } catch (const LabError& error) {
        throw LabError(std::string(error.what()) + "\nthe batch:\n" + text);
    }
}

void Lab::RemoveNamespace(const std::string& ns) noexcept {
    try {
        std::string ip = FindProgram("ip");
        std::error_code ignored;
        if (!ip.empty() && fs::exists(fs::path("/run/netns") / ns, ignored)) {
            // Programs still inside (left by a test, or by a crashed run of the same name)
            // would keep the namespace alive after its name is gone.
            CommandResult pids = RunCommand({ip, "netns", "pids", ns}, kSetupLimit);
            std::istringstream list(pids.out);
            for (long pid = 0; list >> pid;) {
                if (pid > 1) ::kill(static_cast<pid_t>(pid), SIGKILL);
            }
            RunCommand({ip, "netns", "del", ns}, kSetupLimit);
        }
        fs::remove_all(fs::path("/etc/netns") / ns, ignored);
    } catch (...) {
        // Teardown goes on with the other hosts.
    }
}

}  // namespace corvane::lab
