#include "trace/path_mtu.h"

#include <algorithm>
#include <utility>

#include "core/text_format.h"
#include "icmp/icmp_echo.h"
#include "sys/errors.h"
#include "sys/kernel.h"

namespace corvane {

namespace {

// How one echo call ended, as a don't-fragment probe's answer. `answered` is the call's
// outcome; `status` and `from` the record's when it answered.
DfProbeAnswer Classify(bool answered, sys::DWORD status, const IpAddress& from, const IpAddress& destination,
                       sys::DWORD nextHopMtu) {
    DfProbeAnswer answer;
    if (answered) {
        answer.from = from;
        answer.fromDestination = from.bytes == destination.bytes && from.family == destination.family;
        answer.kind = status == sys::IP_PACKET_TOO_BIG ? DfProbeAnswer::Kind::TooBig : DfProbeAnswer::Kind::Reached;
    } else {
        const sys::DWORD error = sys::GetLastError();
        if (error == sys::IP_PACKET_TOO_BIG) {
            answer.kind = DfProbeAnswer::Kind::TooBig;  // the host's own interface cannot send it
        } else if (error == sys::IP_REQ_TIMED_OUT) {
            answer.kind = DfProbeAnswer::Kind::Silent;
        } else {
            answer.kind = DfProbeAnswer::Kind::Failed;
            answer.error = error;
        }
    }
    if (answer.kind == DfProbeAnswer::Kind::TooBig) {
        answer.nextHopMtu = nextHopMtu;
    }
    return answer;
}

}  // namespace

DfProbe EchoDfProbe(const IpAddress& destination, sys::DWORD timeoutMs) {
    const sys::DWORD wait = std::min(timeoutMs, kMtuProbeLongestWaitMs);
    if (destination.IsV6()) {
        auto binding = std::make_shared<CIcmp6Api>();
        sys::SOCKADDR_IN6 target{};
        target.sin6_family = static_cast<sys::WORD>(sys::wsa::kAfInet6);
        std::copy(destination.bytes.begin(), destination.bytes.end(), target.sin6_addr.u.Byte);
        target.sin6_scope_id = destination.scopeId;
        return [binding, target, wait, destination](sys::BYTE ttl, sys::DWORD size) {
            Echo6Result echo;
            const sys::WORD payload = static_cast<sys::WORD>(size - kEchoHeadersV6);
            const bool answered = SendIcmp6Echo(target, *binding, echo, ttl, wait, payload, true);
            const sys::DWORD figure = LastNextHopMtu(binding->m_pfnIcmpLastNextHopMtu);
            return Classify(answered, echo.Status, IpAddress::FromV6(echo.Address.u.Byte, echo.ScopeId), destination,
                            figure);
        };
    }
    auto binding = std::make_shared<CIcmpApi>();
    const std::u16string host = AddressWideText(destination);
    return [binding, host, wait, destination](sys::BYTE ttl, sys::DWORD size) {
        EchoResult echo;
        const sys::WORD payload = static_cast<sys::WORD>(size - kEchoHeadersV4);
        const bool answered = SendIcmpEcho(host.c_str(), *binding, echo, ttl, wait, payload, 0, sys::TRUE);
        const sys::DWORD figure = LastNextHopMtu(binding->m_pfnIcmpLastNextHopMtu);
        return Classify(answered, echo.Status, IpAddress::FromV4(echo.Address), destination, figure);
    };
}

PathMtuSearch::PathMtuSearch(DfProbe probe, bool ipv6)
    : m_probe(std::move(probe))
    , m_minimum(ipv6 ? kMinimumMtuV6 : kMinimumMtuV4)
    , m_largest(kLargestMtuProbeData + (ipv6 ? kEchoHeadersV6 : kEchoHeadersV4)) {}

DfProbeAnswer PathMtuSearch::Send(int hop, sys::DWORD size, HopMtu& result) {
    ++m_probes;
    ++result.probes;
    return m_probe(static_cast<sys::BYTE>(hop), size);
}

HopMtu PathMtuSearch::Hop(int hop) {
    HopMtu result;
    if (m_error != 0) {
        result.error = m_error;
        return result;
    }
    const sys::DWORD upper = m_last.value_or(m_largest);
    // The bracket: `fits` passed (0: nothing yet), `tooBig` did not.
    sys::DWORD fits = 0;
    sys::DWORD tooBig = upper + 1;
    sys::DWORD candidate = upper;
    bool resent = false;
    bool silenceIsTooBig = false;
    for (;;) {
        const DfProbeAnswer answer = Send(hop, candidate, result);
        sys::DWORD jumpTo = 0;
        switch (answer.kind) {
        case DfProbeAnswer::Kind::Reached:
            if (candidate >= m_largest && !answer.fromDestination) {
                m_error = result.error = sys::ERROR_NOT_SUPPORTED;
                return result;
            }
            fits = candidate;
            break;
        case DfProbeAnswer::Kind::TooBig:
            tooBig = candidate;
            if (!answer.from.Empty()) {
                result.limitedBy = answer.from;
            }
            jumpTo = answer.nextHopMtu;
            break;
        case DfProbeAnswer::Kind::Failed:
            result.error = answer.error;
            return result;
        case DfProbeAnswer::Kind::Silent:
            if (!silenceIsTooBig) {
                if (!resent) {
                    resent = true;  // once more at the same size: it may just have been lost
                    continue;
                }
                if (fits == 0) {
                    // Whether the hop answers at all: the smallest packet the family carries.
                    if (candidate > m_minimum) {
                        const DfProbeAnswer small = Send(hop, m_minimum, result);
                        if (small.kind == DfProbeAnswer::Kind::Failed) {
                            result.error = small.error;
                            return result;
                        }
                        if (small.kind != DfProbeAnswer::Kind::Reached) {
                            return result;  // a silent hop: no figure
                        }
                        fits = m_minimum;
                    } else {
                        return result;
                    }
                }
                silenceIsTooBig = true;
            }
            tooBig = candidate;
            break;
        }
        if (fits + 1 >= tooBig) {
            break;
        }
        const sys::DWORD low = std::max(fits, m_minimum - 1);
        if (low + 1 >= tooBig) {
            break;  // not even the family's smallest size passes: no figure
        }
        // A figure inside the bracket is believed: nothing above it passes that link, so it
        // is the size tried next. One outside it (a router that got it wrong) is not.
        if (jumpTo > low && jumpTo < tooBig) {
            tooBig = jumpTo + 1;
            candidate = jumpTo;
        } else {
            candidate = low + (tooBig - low) / 2;
        }
    }
    if (fits == 0) {
        return result;
    }
    result.mtu = fits;
    // The first hop has no figure before it; a size that vanished on the way to it vanished
    // on the first link (after "hop 0", the host itself).
    result.drop = m_last ? fits < *m_last : silenceIsTooBig;
    result.blackHole = result.drop && silenceIsTooBig;
    if (result.blackHole && !m_blackHole) {
        m_blackHole = BlackHole{m_lastHop, fits};
    }
    m_last = fits;
    m_lastHop = hop;
    return result;
}

std::u16string MtuColumn(const HopMtu& mtu) {
    if (!mtu.mtu) {
        return u"-";
    }
    const std::u16string figure = DecimalSigned(static_cast<std::int32_t>(*mtu.mtu));
    if (!mtu.drop) {
        return figure;
    }
    return figure + (mtu.blackHole ? u" !B" : u" !F");
}

std::u16string PathMtuLines(const std::optional<sys::DWORD>& pathMtu, const std::optional<BlackHole>& blackHole,
                            sys::DWORD error) {
    if (error == sys::ERROR_NOT_SUPPORTED) {
        return u"Path MTU: unknown: the system's echo library sent the largest don't-fragment probe fragmented, "
               u"so it does not keep the flag.\r\n";
    }
    std::u16string lines;
    if (blackHole) {
        lines += u"Black hole after hop " + DecimalSigned(blackHole->afterHop)
                 + u": larger packets vanish without a \"too big\" answer; the largest that passes is "
                 + DecimalSigned(static_cast<std::int32_t>(blackHole->largest)) + u" bytes.\r\n";
    }
    return lines + u"Path MTU: "
           + (pathMtu ? DecimalSigned(static_cast<std::int32_t>(*pathMtu)) : std::u16string(u"unknown")) + u"\r\n";
}

}  // namespace corvane
