// DNS responses from a hostile server, and query names from a hostile user.
//
// The input is taken whole as a response packet: AddressSanitizer guards every read, and a
// packet the parser accepts is walked again here, by a plain reader that follows the wire
// format and nothing else, to check what the parser returned: the answer count against
// what the header promises and the packet can hold, each record's fixed fields, every A
// record's four address bytes, and every name, which must be valid UTF-8 without control
// characters and must spell, once its escapes are undone, exactly the labels on the wire.
//
// The same bytes are then a host name for BuildQuery, whose documented acceptance rules are
// checked; an accepted name's query, with the response bit set, must parse, and with its
// question turned into an answer record it must give the name back.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/posix/dns/dns_message.h"

namespace {

namespace dns = sys::platform::dns;

using Bytes = std::span<const std::uint8_t>;
using Labels = std::vector<std::string>;

void Require(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "dns_message_fuzz: oracle failed: %s\n", what);
        std::abort();
    }
}

std::uint16_t U16(Bytes bytes, std::size_t pos) {
    return static_cast<std::uint16_t>((bytes[pos] << 8) | bytes[pos + 1]);
}

std::uint32_t U32(Bytes bytes, std::size_t pos) {
    return (std::uint32_t{U16(bytes, pos)} << 16) | U16(bytes, pos + 2);
}

// --- Presentation form ------------------------------------------------------------------

// Valid UTF-8 (shortest form, no surrogates, nothing above U+10FFFF) without C0 controls,
// DEL or C1 controls.
bool IsCleanUtf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        char32_t cp = 0;
        std::size_t length = 0;
        if (lead < 0x80) {
            cp = lead;
            length = 1;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            cp = lead & 0x1F;
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            cp = lead & 0x0F;
            length = 3;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            cp = lead & 0x07;
            length = 4;
        } else {
            return false;
        }
        if (text.size() - i < length) {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) {
                return false;
            }
            cp = (cp << 6) | (next & 0x3F);
        }
        static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < kSmallest[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            return false;
        }
        if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F)) {
            return false;
        }
        i += length;
    }
    return true;
}

// Undoes the presentation form: "." alone is the root; otherwise labels joined with ".",
// "\." and "\\" for those bytes, "\DDD" for a byte that could not stand as itself. An
// escape of anything else, or a "\DDD" of a byte that needed none, is refused: the form
// must be both readable back and the one form for its bytes.
std::optional<Labels> PresentationLabels(std::string_view text) {
    Labels labels;
    if (text == ".") {
        return labels;
    }
    std::string label;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '.') {
            if (label.empty()) {
                return std::nullopt;
            }
            labels.push_back(std::move(label));
            label.clear();
        } else if (c != '\\') {
            label += c;
        } else if (i + 1 < text.size() && (text[i + 1] == '.' || text[i + 1] == '\\')) {
            label += text[++i];
        } else {
            if (text.size() - i < 4) {
                return std::nullopt;
            }
            unsigned value = 0;
            for (std::size_t k = 1; k <= 3; ++k) {
                const char digit = text[i + k];
                if (digit < '0' || digit > '9') {
                    return std::nullopt;
                }
                value = value * 10 + static_cast<unsigned>(digit - '0');
            }
            if (value > 0xFF || (value > 0x20 && value < 0x7F)) {
                return std::nullopt;
            }
            label += static_cast<char>(value);
            i += 3;
        }
    }
    if (label.empty()) {
        return std::nullopt;
    }
    labels.push_back(std::move(label));
    return labels;
}

// --- A plain reader of the wire format --------------------------------------------------

// The offset just past the name at pos (a pointer ends it), without following pointers.
std::optional<std::size_t> SkipName(Bytes packet, std::size_t pos) {
    for (;;) {
        if (pos >= packet.size()) {
            return std::nullopt;
        }
        const std::uint8_t lead = packet[pos];
        if (lead == 0) {
            return pos + 1;
        }
        if ((lead & 0xC0) == 0xC0) {
            return pos + 2 <= packet.size() ? std::optional<std::size_t>(pos + 2) : std::nullopt;
        }
        if ((lead & 0xC0) != 0) {
            return std::nullopt;
        }
        pos += 1 + std::size_t{lead};
    }
}

// The labels of the name at pos, following pointers wherever they lead (a jump cap stops
// loops; the parser is stricter, so every name it accepted reads here too).
std::optional<Labels> WireLabels(Bytes packet, std::size_t pos) {
    Labels labels;
    for (int jumps = 0;;) {
        if (pos >= packet.size()) {
            return std::nullopt;
        }
        const std::uint8_t lead = packet[pos];
        if (lead == 0) {
            return labels;
        }
        if ((lead & 0xC0) == 0xC0) {
            if (pos + 2 > packet.size() || ++jumps > 1000) {
                return std::nullopt;
            }
            pos = U16(packet, pos) & 0x3FFF;
            continue;
        }
        if ((lead & 0xC0) != 0 || pos + 1 + lead > packet.size()) {
            return std::nullopt;
        }
        labels.emplace_back(reinterpret_cast<const char*>(packet.data() + pos + 1), lead);
        pos += 1 + std::size_t{lead};
    }
}

std::size_t WireLength(const Labels& labels) {
    std::size_t length = 1;
    for (const std::string& label : labels) {
        length += 1 + label.size();
    }
    return length;
}

// TXT rdata is one or more length-prefixed strings that fill it exactly; the parser's
// strings must be those bytes, in order.
void CheckTexts(Bytes rdata, const std::vector<std::string>& texts) {
    Require(!rdata.empty(), "a TXT record with empty rdata was accepted");
    std::size_t pos = 0;
    std::size_t index = 0;
    while (pos < rdata.size()) {
        const std::size_t length = rdata[pos];
        Require(pos + 1 + length <= rdata.size(), "a TXT string past its rdata was accepted");
        Require(index < texts.size(), "a TXT string is missing");
        const std::string_view wire(reinterpret_cast<const char*>(rdata.data() + pos + 1), length);
        Require(texts[index] == wire, "a TXT string differs from its rdata");
        pos += 1 + length;
        ++index;
    }
    Require(index == texts.size(), "more TXT strings than the rdata holds");
}

void CheckName(Bytes packet, std::size_t pos, const std::string& name) {
    Require(IsCleanUtf8(name), "a name is not clean UTF-8");
    const std::optional<Labels> shown = PresentationLabels(name);
    Require(shown.has_value(), "a name is not in presentation form");
    const std::optional<Labels> wire = WireLabels(packet, pos);
    Require(wire.has_value(), "an accepted name does not read from the wire");
    Require(*shown == *wire, "a name does not spell its wire labels");
    Require(WireLength(*wire) <= 255, "a name over 255 octets was accepted");
}

void CheckAcceptedResponse(Bytes packet, const dns::Response& response) {
    Require(packet.size() >= 12, "a packet shorter than its header was accepted");
    const std::uint16_t flags = U16(packet, 2);
    Require((flags & 0x8000) != 0 && ((flags >> 11) & 0x0F) == 0, "a query or another opcode was accepted");
    Require(response.id == U16(packet, 0), "id");
    Require(response.rcode == (flags & 0x0F), "rcode");
    Require(response.truncated == ((flags & 0x0200) != 0), "truncated flag");

    const std::size_t questions = U16(packet, 4);
    const std::size_t answers = U16(packet, 6);
    Require(response.answers.size() == answers, "answer count differs from the header's");
    // A question takes at least a one-byte name and its type and class; an answer at least
    // a one-byte name and its ten fixed bytes.
    Require(12 + questions * 5 + answers * 11 <= packet.size(), "more entries than the packet can hold");

    std::size_t pos = 12;
    for (std::size_t i = 0; i < questions; ++i) {
        const std::optional<std::size_t> end = SkipName(packet, pos);
        Require(end && *end + 4 <= packet.size(), "an accepted question runs past the end");
        pos = *end + 4;
    }
    for (const dns::Record& record : response.answers) {
        const std::optional<std::size_t> nameEnd = SkipName(packet, pos);
        Require(nameEnd && *nameEnd + 10 <= packet.size(), "an accepted record's fixed fields run past the end");
        CheckName(packet, pos, record.name);
        const std::size_t fixed = *nameEnd;
        Require(record.type == U16(packet, fixed), "record type");
        Require(record.klass == U16(packet, fixed + 2), "record class");
        Require(record.ttl == U32(packet, fixed + 4), "record ttl");
        const std::size_t rdlength = U16(packet, fixed + 8);
        const std::size_t rdata = fixed + 10;
        Require(rdata + rdlength <= packet.size(), "accepted rdata runs past the end");
        if (record.type == dns::kTypeA && record.klass == dns::kClassIn) {
            Require(rdlength == 4, "an IN A record without 4 bytes of rdata was accepted");
            for (std::size_t k = 0; k < 4; ++k) {
                Require(record.address[k] == packet[rdata + k], "A record address differs from its rdata");
            }
        } else {
            Require(record.address == std::array<std::uint8_t, 4>{}, "an address on a record that is not IN A");
        }
        if (record.type == dns::kTypeCname) {
            Require(SkipName(packet, rdata) == rdata + rdlength, "a CNAME target does not fill its rdata");
            CheckName(packet, rdata, record.target);
        } else {
            Require(record.target.empty(), "a target on a record that is not a CNAME");
        }
        if (record.type == dns::kTypeTxt) {
            CheckTexts(packet.subspan(rdata, rdlength), record.texts);
        } else {
            Require(record.texts.empty(), "texts on a record that is not TXT");
        }
        pos = rdata + rdlength;
    }
}

void CheckResponse(Bytes packet) {
    dns::ParseError error = dns::ParseError::BadName;
    const std::optional<dns::Response> response = dns::ParseResponse(packet, &error);
    if (response) {
        Require(error == dns::ParseError::None, "accepted with an error set");
        CheckAcceptedResponse(packet, *response);
        return;
    }
    Require(error != dns::ParseError::None, "refused without an error");
    if (packet.size() < 12) {
        Require(error == dns::ParseError::TooShort, "a short packet refused for another reason");
    } else if ((U16(packet, 2) & 0x8000) == 0 || ((U16(packet, 2) >> 11) & 0x0F) != 0) {
        Require(error == dns::ParseError::NotAResponse, "a query refused for another reason");
    }
}

// --- Building a query ----------------------------------------------------------------------

// The labels that BuildQuery's documented rules make of a name, or nothing when they
// refuse it.
std::optional<Labels> ExpectedQueryLabels(std::string_view name) {
    if (name.empty()) {
        return std::nullopt;
    }
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7F) {
            return std::nullopt;
        }
    }
    Labels labels;
    if (name == ".") {
        return labels;
    }
    if (name.back() == '.') {
        name.remove_suffix(1);
    }
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = name.find('.', start);
        const std::string_view label = name.substr(start, dot == std::string_view::npos ? dot : dot - start);
        if (label.empty() || label.size() > 63) {
            return std::nullopt;
        }
        labels.emplace_back(label);
        if (dot == std::string_view::npos) {
            break;
        }
        start = dot + 1;
    }
    if (WireLength(labels) > 255) {
        return std::nullopt;
    }
    return labels;
}

void CheckQuery(std::string_view name, std::uint16_t type, std::uint16_t id) {
    const std::optional<std::vector<std::uint8_t>> query = dns::BuildQuery(name, type, id);
    const std::optional<Labels> expected = ExpectedQueryLabels(name);
    Require(query.has_value() == expected.has_value(), "BuildQuery's verdict differs from its documented rules");
    if (!query) {
        return;
    }
    const std::vector<std::uint8_t>& wire = *query;
    Require(wire.size() == 12 + WireLength(*expected) + 4, "query size");
    Require(U16(wire, 0) == id && U16(wire, 2) == 0x0100, "query id or flags");
    Require(U16(wire, 4) == 1 && U16(wire, 6) == 0 && U16(wire, 8) == 0 && U16(wire, 10) == 0, "query counts");
    Require(U16(wire, wire.size() - 4) == type && U16(wire, wire.size() - 2) == dns::kClassIn, "question fields");

    // The query itself, answered: one question and nothing else.
    std::vector<std::uint8_t> answered = wire;
    answered[2] |= 0x80;
    dns::ParseError error = dns::ParseError::None;
    const std::optional<dns::Response> asResponse = dns::ParseResponse(answered, &error);
    Require(asResponse && asResponse->id == id && asResponse->answers.empty(), "a built query does not parse back");

    // The question as an answer record (type A, class IN, four address bytes): the name
    // comes back in presentation form and must spell the same labels.
    std::vector<std::uint8_t> record = answered;
    record[5] = 0;  // qdcount 0
    record[7] = 1;  // ancount 1
    record[record.size() - 4] = 0;
    record[record.size() - 3] = static_cast<std::uint8_t>(dns::kTypeA);
    const std::uint8_t tail[] = {0, 0, 0, 60, 0, 4, 192, 0, 2, 1};
    record.insert(record.end(), std::begin(tail), std::end(tail));
    const std::optional<dns::Response> withAnswer = dns::ParseResponse(record, &error);
    Require(withAnswer && withAnswer->answers.size() == 1, "a built question does not parse as a record");
    const dns::Record& answer = withAnswer->answers.front();
    Require(IsCleanUtf8(answer.name), "a built name comes back as unclean UTF-8");
    Require(PresentationLabels(answer.name) == expected, "a built name does not come back as its labels");
    Require(answer.address == (std::array<std::uint8_t, 4>{192, 0, 2, 1}), "round-trip address");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Bytes packet(data, size);
    CheckResponse(packet);

    const std::string_view name(reinterpret_cast<const char*>(data), size);
    const auto id = static_cast<std::uint16_t>(size * 2654435761u);
    CheckQuery(name, dns::kTypeA, id);
    return 0;
}
