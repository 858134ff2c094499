#pragma once

// DNS messages on the wire, for the direct query that goes around the system resolver cache.
// The query packet is built here and the answer packet is taken apart here; sending them is
// somebody else's job. Every received byte is treated as hostile: each length and offset is
// checked against the end of the packet, and compressed names cannot loop.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sys::platform::dns {

inline constexpr std::uint16_t kTypeA = 1;
inline constexpr std::uint16_t kTypeCname = 5;
inline constexpr std::uint16_t kTypeTxt = 16;
inline constexpr std::uint16_t kTypeAaaa = 28;
inline constexpr std::uint16_t kClassIn = 1;

// The named response codes. The field is 4 bits wide and servers may send any value, so
// Response::rcode keeps the raw number; compare it against these.
enum class Rcode : std::uint8_t { NoError = 0, FormErr = 1, ServFail = 2, NxDomain = 3, NotImp = 4, Refused = 5 };

// Names (owner and CNAME target) are in presentation form: labels joined with ".", the root
// is ".", and there is no trailing dot otherwise. Inside a label, "." and "\" are written
// "\." and "\\"; bytes 0x00..0x20 and 0x7F are written "\DDD" (decimal, as dig does); bytes
// from 0x80 up are kept only where they form shortest-form UTF-8 for a code point that is
// neither a C1 control nor a surrogate, and are written "\DDD" otherwise. A name is thus
// always valid UTF-8 without control characters, whatever the server sent.
struct Record {
    std::string name;
    std::uint16_t type = 0;
    std::uint16_t klass = 0;
    std::uint32_t ttl = 0;
    std::array<std::uint8_t, 4> address{};  // filled for type A, class IN (rdlength is then always 4)
    std::array<std::uint8_t, 16> address6{};  // filled for type AAAA, class IN (rdlength 16)
    std::string target;                     // the CNAME target; empty for other types
    // The character-strings of a TXT record (any class), in order, each its raw bytes
    // (at most 255 of them, any values); empty for other types.
    std::vector<std::string> texts;
};

struct Response {
    std::uint16_t id = 0;
    std::uint8_t rcode = 0;        // raw 4-bit RCODE
    bool truncated = false;        // TC bit
    std::vector<Record> answers;   // answer section, in packet order
};

// Why a packet was refused:
//   TooShort       shorter than the 12-byte header
//   NotAResponse   QR bit clear, or an opcode other than QUERY
//   BadQuestion    a question's type and class run past the packet end
//   BadName        a malformed name anywhere: cut off by the packet end, a label type other
//                  than plain or pointer, a pointer that does not go strictly backwards, too
//                  many pointer jumps, or more than 255 octets in wire form
//   BadRecord      an answer's fixed fields or rdata run past the packet end, an IN A record
//                  whose rdata is not 4 bytes, an IN AAAA record whose rdata is not 16, a CNAME
//                  whose name does not fill its rdata, or a TXT record whose rdata is empty or
//                  whose last character-string runs past it
//   TrailingCount  the packet ends where the header promises another question or answer
enum class ParseError { None, TooShort, NotAResponse, BadQuestion, BadName, BadRecord, TrailingCount };

// Parses a whole DNS response (as received over UDP, or the TCP message without its 2-byte
// length). Questions are skipped and the answer section is returned; the authority and
// additional sections are neither read nor required. `error`, when given, is set on every call.
std::optional<Response> ParseResponse(std::span<const std::uint8_t> packet, ParseError* error = nullptr);

// Builds a standard query (opcode QUERY, RD set, one question, class IN) for a host name in
// UTF-8. One trailing dot is allowed and "." alone is the root. Returns nullopt for an empty
// name, an empty label, a label over 63 bytes, a name over 255 octets in wire form, or any
// byte 0x00..0x20 or 0x7F. A backslash is an ordinary byte: no escapes are processed.
std::optional<std::vector<std::uint8_t>> BuildQuery(std::string_view name, std::uint16_t type, std::uint16_t id);

}  // namespace sys::platform::dns
