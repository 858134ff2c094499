#include "res/resources.h"

namespace corvane::res {

namespace {

constexpr char16_t kHelpText[] =
    u"Corvane looks at the network from this machine.\n\n"
    u"Type a host name, an address or a whole URL into the Host name field; only its host part is used.\n\n"
    u"Resolve: every address of the host from the system resolver (with the canonical name and the time "
    u"taken), the first IPv4 address from the legacy resolver, and the A records of a direct DNS query "
    u"that bypasses every cache.\n"
    u"Ping: five ICMP echo requests to the host of the last Resolve, then the minimum, average and maximum "
    u"round-trip time. The button becomes Stop while it runs.\n"
    u"TraceRT: the route to the host of the last Resolve, one line per router with its name and times, "
    u"from up to three probes per hop. A probe that fails ends its hop with an error line, so a silent "
    u"hop costs one 30 s wait. The button becomes Stop while it runs.\n"
    u"Own IP: this machine's IPv4 addresses with their names.\n"
    u"Clear Cache: flushes the system's DNS cache.\n"
    u"Copy last IP: puts the last IPv4 address that the system resolver gave in a Resolve on the "
    u"clipboard as a URL; the legacy resolver's and the direct query's addresses do not count.\n\n"
    u"IPv4 only and IPv6 only choose the address family that Resolve asks the system resolver for. "
    u"Alternate makes Resolve run the direct DNS query alone.";

}  // namespace

std::u16string_view HelpText() {
    return kHelpText;
}

}  // namespace corvane::res
