// The probe interface's ICMP echo kind, over the ICMP echo library (icmp_echo.h), and the
// choice of a kind.

#include "icmp/probe.h"

#include <cstring>

#include "core/text_format.h"
#include "icmp/icmp_echo.h"
#include "icmp/transport_probe.h"
#include "sys/errors.h"
#include "sys/kernel.h"
#include "sys/winsock_constants.h"

namespace corvane {

namespace {

// An echo to the host text (IPv4, looked up by the echo library as the window's ping does)
// or to an address.
class IcmpEchoProber final : public Prober {
public:
    explicit IcmpEchoProber(const ProbeTarget& target)
        : m_target(target) {
        if (m_target.address.IsV6()) {
            m_binding6.emplace();
            m_destination6.sin6_family = static_cast<sys::WORD>(sys::AF_INET6);
            std::memcpy(m_destination6.sin6_addr.u.Byte, m_target.address.bytes.data(), 16);
            m_destination6.sin6_scope_id = m_target.address.scopeId;
        } else if (m_target.host.empty()) {
            m_target.host = AddressWideText(m_target.address);
        }
    }

    ProbeOutcome Send(sys::BYTE ttl, sys::DWORD timeoutMs) override {
        ProbeOutcome outcome;
        if (m_binding6) {
            Echo6Result result;
            if (!SendIcmp6Echo(m_destination6, *m_binding6, result, ttl, timeoutMs, m_target.payloadBytes)) {
                outcome.error = sys::GetLastError();
                return outcome;
            }
            outcome.from = IpAddress::FromV6(result.Address.u.Byte, result.ScopeId);
            outcome.roundTripMs = result.RoundTripTime;
            outcome.roundTripUs = result.RoundTripMicroseconds;
            outcome.status = result.Status;
        } else {
            EchoResult result;
            if (!SendIcmpEcho(m_target.host.c_str(), m_binding, result, ttl, timeoutMs, m_target.payloadBytes, 0,
                              sys::FALSE)) {
                outcome.error = sys::GetLastError();
                return outcome;
            }
            outcome.from = IpAddress::FromV4(result.Address);
            outcome.roundTripMs = result.RoundTripTime;
            outcome.roundTripUs = result.RoundTripMicroseconds;
            outcome.status = result.Status;
            outcome.bytes = result.DataSize;
            outcome.replyTtl = result.Ttl;
        }
        outcome.answered = true;
        outcome.answer = outcome.status == sys::IP_SUCCESS ? ProbeAnswer::EchoReply : ProbeAnswer::IcmpError;
        return outcome;
    }

private:
    ProbeTarget m_target;
    CIcmpApi m_binding;
    std::optional<CIcmp6Api> m_binding6;
    sys::SOCKADDR_IN6 m_destination6{};
};

}  // namespace

std::string ProbeAnswerName(ProbeAnswer answer) {
    switch (answer) {
    case ProbeAnswer::None: return {};
    case ProbeAnswer::EchoReply: return "echo reply";
    case ProbeAnswer::Open: return "open";
    case ProbeAnswer::Closed: return "closed";
    case ProbeAnswer::Reply: return "reply";
    case ProbeAnswer::PortUnreachable: return "port unreachable";
    case ProbeAnswer::IcmpError: return "icmp error";
    }
    return {};
}

std::u16string PortAnswerText(ProbeAnswer answer, std::uint16_t port) {
    const std::u16string text = u" port " + Decimal(port);
    switch (answer) {
    case ProbeAnswer::Open: return text + u" open";
    case ProbeAnswer::Closed: return text + u" closed";
    case ProbeAnswer::Reply: return text + u" replied";
    case ProbeAnswer::PortUnreachable: return text + u" unreachable (the host answered)";
    default: return {};
    }
}

std::string ProbeKindName(ProbeKind kind) {
    switch (kind) {
    case ProbeKind::IcmpEcho: return "icmp";
    case ProbeKind::Tcp: return "tcp";
    case ProbeKind::Udp: return "udp";
    }
    return {};
}

bool ProbeOutcome::DestinationAnswered() const {
    switch (answer) {
    case ProbeAnswer::EchoReply:
    case ProbeAnswer::Open:
    case ProbeAnswer::Closed:
    case ProbeAnswer::Reply:
    case ProbeAnswer::PortUnreachable: return answered;
    case ProbeAnswer::None:
    case ProbeAnswer::IcmpError: return false;
    }
    return false;
}

std::unique_ptr<Prober> MakeProber(const ProbeTarget& target, bool hops, sys::DWORD& error) {
    error = sys::ERROR_SUCCESS;
    if (target.kind == ProbeKind::IcmpEcho) {
        return std::make_unique<IcmpEchoProber>(target);
    }
    return MakeTransportProber(target, hops, error);
}

}  // namespace corvane
