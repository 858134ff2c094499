#include "platform/posix/dns/dns_message.h"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "platform/byte_cursor.h"

namespace sys::platform::dns {

namespace {

constexpr std::size_t kHeaderSize = 12;
constexpr std::size_t kQuestionFixedSize = 4;  // type, class
constexpr std::size_t kMaxLabelLength = 63;
constexpr std::size_t kMaxNameWireLength = 255;
// Backward-only pointers already rule out loops; the cap bounds the work a packet made of
// nothing but pointer chains can cause.
constexpr int kMaxPointerJumps = 127;

constexpr std::uint16_t kFlagResponse = 0x8000;
constexpr std::uint16_t kFlagTruncated = 0x0200;
constexpr std::uint16_t kFlagRecursionDesired = 0x0100;
constexpr unsigned kOpcodeShift = 11;
constexpr std::uint16_t kOpcodeMask = 0x0F;
constexpr std::uint16_t kRcodeMask = 0x0F;

constexpr std::uint8_t kLabelKindMask = 0xC0;
constexpr std::uint8_t kLabelPlain = 0x00;
constexpr std::uint8_t kLabelPointer = 0xC0;

void AppendU16(std::vector<std::uint8_t>& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
}

// --- Presentation form -------------------------------------------------------------------

// Length of the UTF-8 sequence at the start of `bytes` when it is shortest-form and encodes a
// code point that is neither a C1 control nor a surrogate; 0 when it must be escaped instead.
std::size_t AcceptableUtf8Length(std::span<const std::uint8_t> bytes) {
    struct LeadForm {
        std::uint8_t mask;
        std::uint8_t pattern;
        std::size_t length;
        char32_t smallest;  // below this the sequence is overlong
    };
    static constexpr std::array<LeadForm, 3> kLeadForms{{
        {0xE0, 0xC0, 2, 0x80},
        {0xF0, 0xE0, 3, 0x800},
        {0xF8, 0xF0, 4, 0x10000},
    }};
    const std::uint8_t lead = bytes[0];
    const LeadForm* form = nullptr;
    for (const LeadForm& candidate : kLeadForms) {
        if ((lead & candidate.mask) == candidate.pattern) {
            form = &candidate;
        }
    }
    if (form == nullptr || bytes.size() < form->length) {
        return 0;
    }
    char32_t codePoint = lead & static_cast<std::uint8_t>(~form->mask);
    for (std::size_t i = 1; i < form->length; ++i) {
        if ((bytes[i] & 0xC0) != 0x80) {
            return 0;
        }
        codePoint = (codePoint << 6) | (bytes[i] & 0x3F);
    }
    const bool overlong = codePoint < form->smallest;
    const bool c1Control = codePoint >= 0x80 && codePoint <= 0x9F;
    const bool surrogate = codePoint >= 0xD800 && codePoint <= 0xDFFF;
    if (overlong || c1Control || surrogate || codePoint > 0x10FFFF) {
        return 0;
    }
    return form->length;
}

void AppendDecimalEscape(std::string& out, std::uint8_t byte) {
    out += '\\';
    out += static_cast<char>('0' + byte / 100);
    out += static_cast<char>('0' + byte / 10 % 10);
    out += static_cast<char>('0' + byte % 10);
}

void AppendLabelText(std::string& out, std::span<const std::uint8_t> label) {
    std::size_t i = 0;
    while (i < label.size()) {
        const std::uint8_t byte = label[i];
        if (byte >= 0x80) {
            const std::size_t length = AcceptableUtf8Length(label.subspan(i));
            if (length == 0) {
                AppendDecimalEscape(out, byte);
                ++i;
            } else {
                out.append(reinterpret_cast<const char*>(label.data() + i), length);
                i += length;
            }
            continue;
        }
        if (byte <= 0x20 || byte == 0x7F) {
            AppendDecimalEscape(out, byte);
        } else if (byte == '.' || byte == '\\') {
            out += '\\';
            out += static_cast<char>(byte);
        } else {
            out += static_cast<char>(byte);
        }
        ++i;
    }
}

// --- Reading names -------------------------------------------------------------------------

enum class NameFault { None, Malformed, PastLimit };

struct DecodedName {
    std::string text;
    std::size_t end = 0;  // offset just past the name where it started (its pointer included)
};

// Reads the name that starts at `start`. Bytes read in place must lie below `limit`
// (PastLimit otherwise); once a pointer has been followed, anything earlier in the packet is
// in reach. Every pointer must land strictly before the start of the name or of the previous
// pointer target, so each jump goes backwards and a chain cannot loop.
NameFault DecodeName(std::span<const std::uint8_t> packet, std::size_t start, std::size_t limit, DecodedName& name) {
    ByteCursor in(packet.first(limit));
    in.Skip(start);
    std::size_t jumpFloor = start;
    std::size_t wireLength = 1;  // the root label
    int jumps = 0;
    name = {};
    for (;;) {
        const NameFault cutOff = jumps == 0 ? NameFault::PastLimit : NameFault::Malformed;
        const std::uint8_t lead = in.U8();
        if (in.Failed()) {
            return cutOff;
        }
        const std::uint8_t kind = lead & kLabelKindMask;
        if (kind == kLabelPlain) {
            if (lead == 0) {
                if (jumps == 0) {
                    name.end = in.Position();
                }
                if (name.text.empty()) {
                    name.text.push_back('.');  // the root (appending also sidesteps a GCC 12 -Wrestrict false alarm)
                }
                return NameFault::None;
            }
            const std::span<const std::uint8_t> label = in.Bytes(lead);
            if (in.Failed()) {
                return cutOff;
            }
            wireLength += 1 + std::size_t{lead};
            if (wireLength > kMaxNameWireLength) {
                return NameFault::Malformed;
            }
            if (!name.text.empty()) {
                name.text += '.';
            }
            AppendLabelText(name.text, label);
        } else if (kind == kLabelPointer) {
            const std::uint8_t low = in.U8();
            if (in.Failed()) {
                return cutOff;
            }
            // jumpFloor never exceeds the packet size, so this also keeps the target inside it.
            const std::size_t target = (std::size_t{lead & 0x3Fu} << 8) | low;
            if (target >= jumpFloor || ++jumps > kMaxPointerJumps) {
                return NameFault::Malformed;
            }
            if (jumps == 1) {
                name.end = in.Position();
            }
            // Past the first jump, anything earlier in the packet is in reach.
            in = ByteCursor(packet);
            in.Skip(target);
            jumpFloor = target;
        } else {
            return NameFault::Malformed;  // 0x40 and 0x80 label types
        }
    }
}

// --- Parsing a response ----------------------------------------------------------------------

class ResponseParser {
public:
    explicit ResponseParser(std::span<const std::uint8_t> packet) : m_packet(packet), m_in(packet) {}

    std::optional<Response> Parse() {
        Response response;
        response.id = m_in.U16();
        const std::uint16_t flags = m_in.U16();
        const std::uint16_t questions = m_in.U16();
        const std::uint16_t answers = m_in.U16();
        m_in.Skip(4);  // authority and additional counts
        if (m_in.Failed()) {
            Fail(ParseError::TooShort);
            return std::nullopt;
        }
        if ((flags & kFlagResponse) == 0 || ((flags >> kOpcodeShift) & kOpcodeMask) != 0) {
            Fail(ParseError::NotAResponse);
            return std::nullopt;
        }
        response.rcode = static_cast<std::uint8_t>(flags & kRcodeMask);
        response.truncated = (flags & kFlagTruncated) != 0;
        if (!SkipQuestions(questions) || !ParseAnswers(answers, response.answers)) {
            return std::nullopt;
        }
        return response;
    }

    ParseError Error() const { return m_error; }

private:
    bool Fail(ParseError error) {
        m_error = error;
        return false;
    }

    // A count that promises an entry where the packet has already ended.
    bool EntryMissing() {
        if (!m_in.AtEnd()) {
            return false;
        }
        m_error = ParseError::TrailingCount;
        return true;
    }

    bool SkipQuestions(std::uint16_t count) {
        for (std::uint16_t i = 0; i < count; ++i) {
            if (EntryMissing()) {
                return false;
            }
            DecodedName name;
            if (!ReadOwnerName(name)) {
                return false;
            }
            m_in.Skip(kQuestionFixedSize);
            if (m_in.Failed()) {
                return Fail(ParseError::BadQuestion);
            }
        }
        return true;
    }

    bool ParseAnswers(std::uint16_t count, std::vector<Record>& answers) {
        for (std::uint16_t i = 0; i < count; ++i) {
            if (EntryMissing()) {
                return false;
            }
            Record record;
            if (!ParseRecord(record)) {
                return false;
            }
            answers.push_back(std::move(record));
        }
        return true;
    }

    bool ReadOwnerName(DecodedName& name) {
        if (DecodeName(m_packet, m_in.Position(), m_packet.size(), name) != NameFault::None) {
            return Fail(ParseError::BadName);
        }
        m_in.Skip(name.end - m_in.Position());
        return true;
    }

    bool ParseRecord(Record& record) {
        DecodedName owner;
        if (!ReadOwnerName(owner)) {
            return false;
        }
        record.name = std::move(owner.text);
        record.type = m_in.U16();
        record.klass = m_in.U16();
        record.ttl = m_in.U32();
        const std::size_t rdlength = m_in.U16();
        const std::size_t rdataStart = m_in.Position();
        ByteCursor rdata = m_in.Sub(rdlength);
        if (m_in.Failed()) {
            return Fail(ParseError::BadRecord);
        }
        return ParseRdata(record, rdataStart, rdata);
    }

    // `rdata` covers the record's data, which starts at `rdataStart` in the packet.
    bool ParseRdata(Record& record, std::size_t rdataStart, ByteCursor& rdata) {
        if (record.type == kTypeA && record.klass == kClassIn) {
            return ParseAddress(record.address, rdata);
        }
        if (record.type == kTypeAaaa && record.klass == kClassIn) {
            return ParseAddress(record.address6, rdata);
        }
        if (record.type == kTypeCname) {
            return ParseCnameTarget(record, rdataStart, rdata.Remaining());
        }
        if (record.type == kTypeTxt) {
            return ParseTexts(record.texts, rdata);
        }
        return true;  // other types are skipped
    }

    // An address record's rdata is the address and nothing else.
    template <std::size_t N>
    bool ParseAddress(std::array<std::uint8_t, N>& address, ByteCursor& rdata) {
        const std::span<const std::uint8_t> bytes = rdata.Bytes(N);
        if (rdata.Failed() || !rdata.AtEnd()) {
            return Fail(ParseError::BadRecord);
        }
        std::copy(bytes.begin(), bytes.end(), address.begin());
        return true;
    }

    // One or more character-strings, each a length byte and that many bytes, filling the
    // rdata exactly. The rdata length bounds the count (at most 65535 strings of nothing).
    bool ParseTexts(std::vector<std::string>& texts, ByteCursor& rdata) {
        if (rdata.AtEnd()) {
            return Fail(ParseError::BadRecord);
        }
        while (!rdata.AtEnd()) {
            const std::span<const std::uint8_t> text = rdata.Bytes(rdata.U8());
            if (rdata.Failed()) {
                texts.clear();
                return Fail(ParseError::BadRecord);
            }
            texts.emplace_back(reinterpret_cast<const char*>(text.data()), text.size());
        }
        return true;
    }

    // The target must fill the rdata exactly: a name running past it, or stopping short of it,
    // means the record is not what it claims to be. A name may point back anywhere before it,
    // so it is read from the whole packet.
    bool ParseCnameTarget(Record& record, std::size_t rdataStart, std::size_t rdlength) {
        const std::size_t rdataEnd = rdataStart + rdlength;
        DecodedName target;
        const NameFault fault = DecodeName(m_packet, rdataStart, rdataEnd, target);
        if (fault == NameFault::Malformed) {
            return Fail(ParseError::BadName);
        }
        if (fault == NameFault::PastLimit || target.end != rdataEnd) {
            return Fail(ParseError::BadRecord);
        }
        record.target = std::move(target.text);
        return true;
    }

    std::span<const std::uint8_t> m_packet;
    ByteCursor m_in;
    ParseError m_error = ParseError::None;
};

// --- Building a query ----------------------------------------------------------------------

bool IsForbiddenQueryByte(char c) {
    const auto byte = static_cast<std::uint8_t>(c);
    return byte <= 0x20 || byte == 0x7F;
}

bool AppendLabel(std::vector<std::uint8_t>& wire, std::string_view label) {
    if (label.empty() || label.size() > kMaxLabelLength) {
        return false;
    }
    wire.push_back(static_cast<std::uint8_t>(label.size()));
    for (const char c : label) {
        wire.push_back(static_cast<std::uint8_t>(c));
    }
    return true;
}

std::optional<std::vector<std::uint8_t>> EncodeName(std::string_view name) {
    if (name.empty()) {
        return std::nullopt;
    }
    for (const char c : name) {
        if (IsForbiddenQueryByte(c)) {
            return std::nullopt;
        }
    }
    std::vector<std::uint8_t> wire;
    if (name != ".") {
        if (name.back() == '.') {
            name.remove_suffix(1);
        }
        for (;;) {
            const std::size_t dot = name.find('.');
            if (!AppendLabel(wire, name.substr(0, dot))) {
                return std::nullopt;
            }
            if (dot == std::string_view::npos) {
                break;
            }
            name.remove_prefix(dot + 1);
        }
    }
    wire.push_back(0);
    if (wire.size() > kMaxNameWireLength) {
        return std::nullopt;
    }
    return wire;
}

}  // namespace

std::optional<Response> ParseResponse(std::span<const std::uint8_t> packet, ParseError* error) {
    ResponseParser parser(packet);
    std::optional<Response> response = parser.Parse();
    if (error != nullptr) {
        *error = parser.Error();
    }
    return response;
}

std::optional<std::vector<std::uint8_t>> BuildQuery(std::string_view name, std::uint16_t type, std::uint16_t id) {
    std::optional<std::vector<std::uint8_t>> wireName = EncodeName(name);
    if (!wireName) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> packet;
    packet.reserve(kHeaderSize + wireName->size() + kQuestionFixedSize);
    AppendU16(packet, id);
    AppendU16(packet, kFlagRecursionDesired);
    AppendU16(packet, 1);  // qdcount
    AppendU16(packet, 0);  // ancount
    AppendU16(packet, 0);  // nscount
    AppendU16(packet, 0);  // arcount
    packet.insert(packet.end(), wireName->begin(), wireName->end());
    AppendU16(packet, type);
    AppendU16(packet, kClassIn);
    return packet;
}

}  // namespace sys::platform::dns
