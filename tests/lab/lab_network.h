#pragma once

// A small network made of Linux network namespaces, built by a test and torn down with it.
// Hosts are namespaces, links are veth pairs with IPv4 and IPv6 addresses, routers are
// hosts with forwarding on, a host can run dnsmasq as the name server of a zone the test
// describes, and a client host gets its own resolv.conf and hosts files.
//
// Packets never leave the lab: its hosts have no link to the machine's own network.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace corvane::lab {

using Milliseconds = std::chrono::milliseconds;

// A step that builds the lab failed; the text names the step and what the system said.
class LabError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct CommandResult {
    int exit_code = -1;  // the status the command exited with, -1 when it did not exit by itself
    int signal = 0;      // the signal that ended it, 0 when none did
    bool timed_out = false;
    std::string out;
    std::string err;
    std::chrono::nanoseconds elapsed{};  // from starting the program to collecting its status

    bool Ok() const { return exit_code == 0 && signal == 0 && !timed_out; }
    // One line for failure messages: how it ended and what it wrote to stderr.
    std::string Describe() const;
};

// Starts argv[0] (looked up in PATH) with the other elements as its arguments, no shell in
// between, stdin from /dev/null; collects stdout and stderr. A program still running after
// `limit` is killed together with its process group. A program that cannot be started
// yields exit code 127 and the reason in `err`.
CommandResult RunCommand(const std::vector<std::string>& argv, Milliseconds limit);

// Calls `work` on a short-lived thread that has entered the network namespace `ns`:
// sockets it opens, and /proc/sys/net files it opens, belong to that namespace. Only the
// calling thread enters a namespace, so the caller's stays as it was. Rethrows what `work`
// threw.
void InNetworkNamespace(const std::string& ns, const std::function<void()>& work);

// The full path of a program in PATH or in the sbin directories (which a test runner's PATH
// may leave out), or "" when it is nowhere.
std::string FindProgram(const std::string& name);

// A program the lab keeps running in the background, its stdout and stderr going to a file.
// It runs in its own process group; destroying the object stops it.
class BackgroundProcess {
public:
    BackgroundProcess(const std::vector<std::string>& argv, const std::string& output_path);
    ~BackgroundProcess();
    BackgroundProcess(const BackgroundProcess&) = delete;
    BackgroundProcess& operator=(const BackgroundProcess&) = delete;

    pid_t Pid() const { return m_pid; }
    const std::string& OutputPath() const { return m_output_path; }
    // What the program has written so far.
    std::string Output() const;
    // Waits until `done` holds for what the program has written so far, looking again
    // each time it may have written more; false when `limit` passed first or the program
    // ended without it.
    bool WaitForOutput(const std::function<bool(const std::string&)>& done, Milliseconds limit);
    // False once the program has ended (its status is then collected).
    bool Running();
    // Sends `sig` to the program's process group, the way a terminal delivers Ctrl-C
    // (SIGINT) to the program in its foreground.
    void Signal(int sig);
    // Waits up to `limit` for the program to end by itself. The result holds its status
    // and output, and `elapsed` counts from the start of the program; `timed_out` when it
    // was still running, in which case it is left running.
    CommandResult Wait(Milliseconds limit);
    // SIGTERM, a short grace, then SIGKILL; collects the status.
    void Stop() noexcept;

private:
    void Reaped(int status);

    pid_t m_pid = -1;
    bool m_reaped = false;
    int m_status = 0;
    std::chrono::steady_clock::time_point m_started;
    std::chrono::steady_clock::time_point m_ended;
    std::string m_output_path;
};

// One name with its addresses (IPv4 and IPv6 mixed), served in the order given.
struct ZoneHost {
    std::string name;
    std::vector<std::string> addresses;
    // Whether the server also answers the reverse (PTR) query of each address with this
    // name. Without it the name still resolves, but its addresses have no name of their
    // own unless another entry gives them one; the name then matches itself only, not the
    // names under it.
    bool reverse = true;
};

// A CNAME record: `alias` points to `target`. Targets may be other aliases (chains).
struct ZoneAlias {
    std::string alias;
    std::string target;
};

// A TXT record: `name` answers with one string, `text` (which may hold commas).
struct ZoneText {
    std::string name;
    std::string text;
};

// The names a lab name server answers for. Every name under `domain` that is not listed
// gets NXDOMAIN; names outside every zone are refused, because the server has no upstream.
struct DnsZone {
    std::string domain;
    std::vector<ZoneHost> hosts;
    std::vector<ZoneAlias> aliases;
};

// One end of a link: the host (its role name in the lab) and its addresses with prefix
// length, e.g. "198.18.0.1/24" and "fd00:100::1/64". Either address may be empty.
struct Endpoint {
    std::string host;
    std::string ipv4;
    std::string ipv6;
};

// A route: `destination` is a prefix or "default", reached through the gateway `via`.
struct Route {
    std::string destination;
    std::string via;
};

// The interface names the two ends of a link got in their hosts (eth0, eth1, ... per host).
struct LinkNames {
    std::string a_interface;
    std::string b_interface;
};

// What a host's programs see as /etc/resolv.conf and /etc/hosts.
struct ResolverSetup {
    std::vector<std::string> nameservers;
    std::vector<std::string> search;       // no "search" line when empty
    std::vector<std::string> hosts_lines;  // added after the localhost entries
};

class Lab {
public:
    // Namespace names are tag + pid + instance + role, so labs of parallel test processes
    // never share a name. What crashed runs with the same tag left behind (their process
    // is gone) is removed first.
    explicit Lab(std::string tag = "cvlab");
    ~Lab();
    Lab(const Lab&) = delete;
    Lab& operator=(const Lab&) = delete;

    // Whether a lab can be built here: root, working `ip netns` and dnsmasq present.
    // When not, `why` (if given) says what is missing.
    static bool Available(std::string* why);

    // The namespace name the lab uses (or will use) for a host role.
    std::string NamespaceFor(const std::string& host) const;
    // Creates the host's namespace with loopback up, IPv6 duplicate address detection off
    // (addresses are usable at once) and no ICMPv6 rate limit, first removing any stale namespace and
    // /etc/netns directory of the same name. Returns the namespace name.
    const std::string& AddHost(const std::string& host);
    const std::string& Namespace(const std::string& host) const;

    // Connects two hosts with a veth pair, brings both ends up and adds their addresses.
    LinkNames Connect(const Endpoint& a, const Endpoint& b);
    // `destination` is a prefix or "default"; the family follows the gateway's address.
    void AddRoute(const std::string& host, const std::string& destination, const std::string& via);
    // Adds all of them at once, as AddRoute would one by one.
    void AddRoutes(const std::string& host, const std::vector<Route>& routes);
    // Turns IPv4 and IPv6 forwarding on, making the host a router.
    void EnableForwarding(const std::string& host);

    // Runs argv inside the host's namespace (through `ip netns exec`, so the host's
    // /etc/netns files replace /etc/resolv.conf and /etc/hosts for it).
    CommandResult Run(const std::string& host, const std::vector<std::string>& argv,
                      Milliseconds limit = std::chrono::seconds(10)) const;
    // Runs argv inside the host as the user `uid` with the group `gid` alone (no
    // supplementary groups), with none of root's capabilities.
    CommandResult RunAs(const std::string& host, uid_t uid, gid_t gid, const std::vector<std::string>& argv,
                        Milliseconds limit = std::chrono::seconds(10)) const;
    // Sets a sysctl of the host's own network namespace (net.ipv4.*, net.ipv6.*), e.g.
    // "net.ipv4.icmp_echo_ignore_all" to "1".
    void SetSysctl(const std::string& host, const std::string& key, const std::string& value);
    // The value of such a sysctl in the host, e.g. to put it back after a test.
    std::string Sysctl(const std::string& host, const std::string& key) const;
    // Starts argv in the background inside the host; it is stopped when the lab goes.
    BackgroundProcess& Start(const std::string& host, const std::vector<std::string>& argv,
                             const std::string& output_name);

    // Starts dnsmasq in the host as the name server of `zone`, listening on
    // `listen_address` (no prefix length) only, and waits until it is bound. `texts` are TXT
    // records it serves besides, names under the zone's domain.
    void StartDns(const std::string& host, const std::string& listen_address, const DnsZone& zone,
                  const std::vector<ZoneText>& texts = {});
    // The dnsmasq query log, for failure messages.
    std::string DnsLog() const;

    // Writes /etc/netns/<namespace>/resolv.conf and hosts for the host.
    void SetResolver(const std::string& host, const ResolverSetup& setup);

    // A directory of this lab's own (zone files, logs), removed with the lab.
    const std::string& WorkDirectory() const { return m_work_dir; }

private:
    struct Host {
        std::string ns;
        int interfaces = 0;
    };

    Host& FindHost(const std::string& host);
    const Host& FindHost(const std::string& host) const;
    void Ip(const std::vector<std::string>& args) const;
    // Runs `ip` once with `options` for all of `commands` (each an ip command line
    // without the "ip").
    void IpBatch(const std::vector<std::string>& options, const std::vector<std::string>& commands);
    static void RemoveNamespace(const std::string& ns) noexcept;
    static void RemoveLabsOfEndedRuns(const std::string& tag) noexcept;

    std::string m_prefix;
    std::string m_work_dir;
    std::map<std::string, Host> m_hosts;
    std::vector<std::string> m_host_order;
    std::vector<std::unique_ptr<BackgroundProcess>> m_processes;
    std::string m_dns_log;
    int m_batches = 0;
};

// The address part of "address/prefix".
std::string WithoutPrefix(const std::string& address);

}  // namespace corvane::lab
