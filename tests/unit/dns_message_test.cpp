#include "platform/posix/dns/dns_message.h"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sys::platform::dns {
namespace {

constexpr std::uint16_t kResponseFlags = 0x8180;  // QR, RD, RA, opcode QUERY, NOERROR
constexpr std::uint16_t kTypeOther = 99;
constexpr std::uint16_t kClassChaos = 3;

// Writes packets byte by byte, so a test can say exactly what a server sent, lies included.
class PacketBuilder {
public:
    PacketBuilder& Header(std::uint16_t id, std::uint16_t flags, std::uint16_t qdcount, std::uint16_t ancount,
                          std::uint16_t nscount = 0, std::uint16_t arcount = 0) {
        return U16(id).U16(flags).U16(qdcount).U16(ancount).U16(nscount).U16(arcount);
    }

    PacketBuilder& U8(std::uint8_t value) {
        m_bytes.push_back(value);
        return *this;
    }

    PacketBuilder& U16(std::uint16_t value) { return U8(static_cast<std::uint8_t>(value >> 8)).U8(value & 0xFF); }

    PacketBuilder& U32(std::uint32_t value) {
        return U16(static_cast<std::uint16_t>(value >> 16)).U16(value & 0xFFFF);
    }

    PacketBuilder& Bytes(std::string_view raw) {
        for (const char c : raw) {
            U8(static_cast<std::uint8_t>(c));
        }
        return *this;
    }

    PacketBuilder& Bytes(const std::vector<std::uint8_t>& raw) {
        m_bytes.insert(m_bytes.end(), raw.begin(), raw.end());
        return *this;
    }

    PacketBuilder& Label(std::string_view raw) { return U8(static_cast<std::uint8_t>(raw.size())).Bytes(raw); }

    // Plain labels split on "." and then the root; "" is the root alone.
    PacketBuilder& Name(std::string_view dotted) {
        while (!dotted.empty()) {
            const std::size_t dot = dotted.find('.');
            Label(dotted.substr(0, dot));
            dotted.remove_prefix(dot == std::string_view::npos ? dotted.size() : dot + 1);
        }
        return U8(0);
    }

    PacketBuilder& Pointer(std::size_t offset) { return U16(static_cast<std::uint16_t>(0xC000 | offset)); }

    PacketBuilder& Question(std::string_view dotted) { return Name(dotted).U16(kTypeA).U16(kClassIn); }

    // Everything after the owner name; rdlength comes from the rdata given.
    PacketBuilder& Record(std::uint16_t type, std::uint16_t klass, std::uint32_t ttl,
                          const std::vector<std::uint8_t>& rdata) {
        return U16(type).U16(klass).U32(ttl).U16(static_cast<std::uint16_t>(rdata.size())).Bytes(rdata);
    }

    std::size_t Size() const { return m_bytes.size(); }
    const std::vector<std::uint8_t>& Packet() const { return m_bytes; }

private:
    std::vector<std::uint8_t> m_bytes;
};

std::vector<std::uint8_t> NameWire(std::string_view dotted) { return PacketBuilder().Name(dotted).Packet(); }

using Address = std::array<std::uint8_t, 4>;

// A response whose second answer has an owner name that reaches the root only after `jumps`
// pointers, each landing just before the previous one. The chain sits in the skipped rdata
// of the first answer.
std::vector<std::uint8_t> PointerChainPacket(std::size_t jumps) {
    PacketBuilder b;
    b.Header(1, kResponseFlags, 0, 2).Name("");
    const std::size_t root = b.Size() + 10;
    PacketBuilder chain;
    chain.U8(0);
    for (std::size_t i = 0; i + 1 < jumps; ++i) {
        chain.Pointer(i == 0 ? root : root + 1 + 2 * (i - 1));
    }
    b.Record(kTypeOther, kClassIn, 1, chain.Packet());
    b.Pointer(b.Size() - 2).Record(kTypeA, kClassIn, 1, {1, 2, 3, 4});
    return b.Packet();
}

// --- Building queries --------------------------------------------------------------------

TEST(DnsMessageBuild, WritesHeaderAndQuestionByteForByte) {
    const std::vector<std::uint8_t> expected = {
        0xBE, 0xEF, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // id, RD, one question
        2,    'a',  'b',  1,    'c',  0,                                          // ab.c
        0x00, 0x05, 0x00, 0x01,                                                   // CNAME, IN
    };
    EXPECT_EQ(BuildQuery("ab.c", kTypeCname, 0xBEEF), expected);
    EXPECT_EQ(BuildQuery("ab.c.", kTypeCname, 0xBEEF), expected);

    const std::vector<std::uint8_t> root = {0x00, 0x07, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,
                                            0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01};
    EXPECT_EQ(BuildQuery(".", kTypeA, 7), root);
}

struct RoundTripCase {
    std::string name;
    std::string presented;
};

// A query turned into its own answer (QR set, one A record whose owner points at the question)
// must come back with the name the caller asked for.
TEST(DnsMessageBuild, NamesSurviveTheTripThroughTheParser) {
    const std::string label63(63, 'a');
    const std::string longest = label63 + "." + label63 + "." + label63 + "." + std::string(61, 'd');  // 255 octets
    const std::vector<RoundTripCase> cases = {
        {"www.example.test", "www.example.test"},
        {"www.example.test.", "www.example.test"},
        {".", "."},
        {"b\xC3\xBC" "cher.test", "b\xC3\xBC" "cher.test"},
        {"back\\slash.test", "back\\\\slash.test"},
        {label63 + ".test", label63 + ".test"},
        {longest, longest},
    };
    for (const RoundTripCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<std::vector<std::uint8_t>> query = BuildQuery(c.name, kTypeA, 0x1234);
        ASSERT_TRUE(query.has_value());
        std::vector<std::uint8_t>& packet = *query;
        packet[2] |= 0x80;  // QR
        packet[7] = 1;      // ancount
        const std::vector<std::uint8_t> answer =
            PacketBuilder().Pointer(12).Record(kTypeA, kClassIn, 60, {192, 0, 2, 9}).Packet();
        packet.insert(packet.end(), answer.begin(), answer.end());

        ParseError error = ParseError::BadName;
        const std::optional<Response> response = ParseResponse(packet, &error);
        ASSERT_TRUE(response.has_value());
        EXPECT_EQ(error, ParseError::None);
        EXPECT_EQ(response->id, 0x1234);
        ASSERT_EQ(response->answers.size(), 1u);
        EXPECT_EQ(response->answers[0].name, c.presented);
        EXPECT_EQ(response->answers[0].address, (Address{192, 0, 2, 9}));
    }
}

TEST(DnsMessageBuild, RefusesNamesThatCannotBeQueried) {
    const std::string label63(63, 'a');
    const std::vector<std::string> invalid = {
        "",
        "..",
        "a..b",
        ".a",
        "a.b..",
        std::string(64, 'a') + ".test",
        label63 + "." + label63 + "." + label63 + "." + std::string(62, 'd'),  // 256 octets
        "a b.test",
        "a\tb.test",
        "a\x7F.test",
        std::string("a\0b.test", 8),
        "\x1F",
    };
    for (const std::string& name : invalid) {
        SCOPED_TRACE(testing::PrintToString(name));
        EXPECT_EQ(BuildQuery(name, kTypeA, 1), std::nullopt);
    }
}

// --- Parsing answers ----------------------------------------------------------------------

TEST(DnsMessageParse, KeepsCnameChainAndAddressesInPacketOrder) {
    PacketBuilder b;
    b.Header(0xCAFE, kResponseFlags, 1, 4, 3, 2).Question("www.example.test");
    b.Name("www.example.test").Record(kTypeCname, kClassIn, 300, NameWire("alias.example.test"));
    b.Name("alias.example.test").Record(kTypeCname, kClassIn, 200, NameWire("edge.cdn.test"));
    b.Name("edge.cdn.test").Record(kTypeA, kClassIn, 60, {192, 0, 2, 1});
    b.Name("edge.cdn.test").Record(kTypeA, kClassIn, 61, {198, 51, 100, 2});
    b.U8(0xC0).U8(0xFF);  // authority and additional counts promise records; only junk follows

    ParseError error = ParseError::BadName;
    const std::optional<Response> response = ParseResponse(b.Packet(), &error);
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(error, ParseError::None);
    EXPECT_EQ(response->id, 0xCAFE);
    EXPECT_EQ(response->rcode, 0);
    EXPECT_FALSE(response->truncated);
    ASSERT_EQ(response->answers.size(), 4u);

    const Record& first = response->answers[0];
    EXPECT_EQ(first.name, "www.example.test");
    EXPECT_EQ(first.type, kTypeCname);
    EXPECT_EQ(first.klass, kClassIn);
    EXPECT_EQ(first.ttl, 300u);
    EXPECT_EQ(first.target, "alias.example.test");

    const Record& second = response->answers[1];
    EXPECT_EQ(second.name, "alias.example.test");
    EXPECT_EQ(second.target, "edge.cdn.test");
    EXPECT_EQ(second.ttl, 200u);

    const Record& third = response->answers[2];
    EXPECT_EQ(third.name, "edge.cdn.test");
    EXPECT_EQ(third.type, kTypeA);
    EXPECT_EQ(third.ttl, 60u);
    EXPECT_EQ(third.address, (Address{192, 0, 2, 1}));
    EXPECT_EQ(third.target, "");

    EXPECT_EQ(response->answers[3].address, (Address{198, 51, 100, 2}));
    EXPECT_EQ(response->answers[3].ttl, 61u);
}

TEST(DnsMessageParse, FollowsCompressionPointers) {
    PacketBuilder b;
    b.Header(1, kResponseFlags, 1, 3).Question("www.example.test");
    const std::size_t example = 12 + 4;  // "example.test" inside the question
    b.Pointer(12);
    const std::size_t cnameRdata = b.Size() + 10;
    b.Record(kTypeCname, kClassIn, 300, PacketBuilder().Label("alias").Pointer(example).Packet());
    b.Pointer(cnameRdata).Record(kTypeA, kClassIn, 60, {192, 0, 2, 7});  // a pointer to a name ending in one
    b.Label("x").Pointer(cnameRdata).Record(kTypeA, kClassIn, 60, {192, 0, 2, 8});

    const std::optional<Response> response = ParseResponse(b.Packet());
    ASSERT_TRUE(response.has_value());
    ASSERT_EQ(response->answers.size(), 3u);
    EXPECT_EQ(response->answers[0].name, "www.example.test");
    EXPECT_EQ(response->answers[0].target, "alias.example.test");
    EXPECT_EQ(response->answers[1].name, "alias.example.test");
    EXPECT_EQ(response->answers[1].address, (Address{192, 0, 2, 7}));
    EXPECT_EQ(response->answers[2].name, "x.alias.example.test");
    EXPECT_EQ(response->answers[2].address, (Address{192, 0, 2, 8}));
}

TEST(DnsMessageParse, KeepsRecordsWhoseDataItDoesNotRead) {
    PacketBuilder b;
    b.Header(1, kResponseFlags, 0, 3);
    b.Name("a.test").Record(kTypeOther, kClassIn, 5, {1, 2, 3, 4, 5, 6, 7});
    b.Name("a.test").Record(kTypeA, kClassChaos, 5, {1, 2, 3, 4, 5, 6});  // not an IPv4 address outside IN
    b.Name("a.test").Record(kTypeA, kClassIn, 5, {203, 0, 113, 1});

    const std::optional<Response> response = ParseResponse(b.Packet());
    ASSERT_TRUE(response.has_value());
    ASSERT_EQ(response->answers.size(), 3u);
    EXPECT_EQ(response->answers[0].type, kTypeOther);
    EXPECT_EQ(response->answers[0].address, Address{});
    EXPECT_EQ(response->answers[1].klass, kClassChaos);
    EXPECT_EQ(response->answers[1].address, Address{});
    EXPECT_EQ(response->answers[2].address, (Address{203, 0, 113, 1}));
}

// TXT rdata: character-strings in order, raw bytes kept, empty strings kept, and a record
// as long as a UDP answer allows split over several strings.
TEST(DnsMessageParse, ReadsTxtCharacterStrings) {
    const std::string longText(255, 'x');
    std::vector<std::uint8_t> longRdata;
    for (const std::string& part : {longText, std::string(45, 'y')}) {
        longRdata.push_back(static_cast<std::uint8_t>(part.size()));
        longRdata.insert(longRdata.end(), part.begin(), part.end());
    }
    PacketBuilder b;
    b.Header(1, kResponseFlags, 1, 4).Question("1.2.0.192.origin.asn.test");
    b.Pointer(12).Record(kTypeTxt, kClassIn, 30, PacketBuilder().Label("64500 | 192.0.2.0/24").Packet());
    b.Pointer(12).Record(kTypeTxt, kClassIn, 30, {0, 3, 'a', 0x00, 0xFF, 0});  // "", "a\0\xFF", ""
    b.Pointer(12).Record(kTypeTxt, kClassIn, 30, longRdata);                    // 300 bytes of text
    b.Pointer(12).Record(kTypeTxt, kClassChaos, 30, PacketBuilder().Label("chaos").Packet());

    const std::optional<Response> response = ParseResponse(b.Packet());
    ASSERT_TRUE(response.has_value());
    ASSERT_EQ(response->answers.size(), 4u);
    EXPECT_EQ(response->answers[0].name, "1.2.0.192.origin.asn.test");
    EXPECT_EQ(response->answers[0].texts, std::vector<std::string>{"64500 | 192.0.2.0/24"});
    EXPECT_EQ(response->answers[1].texts, (std::vector<std::string>{"", std::string("a\0\xFF", 3), ""}));
    EXPECT_EQ(response->answers[2].texts, (std::vector<std::string>{longText, std::string(45, 'y')}));
    EXPECT_EQ(response->answers[3].texts, std::vector<std::string>{"chaos"});
    EXPECT_TRUE(response->answers[0].target.empty());
}

// A TXT record as large as the rdata length can say: 65535 bytes in 256 strings.
TEST(DnsMessageParse, ReadsTheLargestTxtRecord) {
    std::vector<std::uint8_t> rdata;
    while (rdata.size() + 256 <= 65535) {
        rdata.push_back(255);
        rdata.insert(rdata.end(), 255, 'z');
    }
    const std::size_t lastLength = 65535 - rdata.size() - 1;
    rdata.push_back(static_cast<std::uint8_t>(lastLength));
    rdata.insert(rdata.end(), lastLength, 'w');
    ASSERT_EQ(rdata.size(), 65535u);
    PacketBuilder b;
    b.Header(1, kResponseFlags, 0, 1).Name("big.test").Record(kTypeTxt, kClassIn, 1, rdata);

    const std::optional<Response> response = ParseResponse(b.Packet());
    ASSERT_TRUE(response.has_value());
    ASSERT_EQ(response->answers.size(), 1u);
    const std::vector<std::string>& texts = response->answers[0].texts;
    ASSERT_EQ(texts.size(), 256u);
    EXPECT_EQ(texts.front(), std::string(255, 'z'));
    EXPECT_EQ(texts.back(), std::string(lastLength, 'w'));
}

// Real servers never chain pointers this far, but a name built only from pointers is still a
// name; the cap must stop the walk, not a legal chain below it.
TEST(DnsMessageParse, FollowsPointerChainsUpToTheJumpCap) {
    const std::optional<Response> response = ParseResponse(PointerChainPacket(127));
    ASSERT_TRUE(response.has_value());
    ASSERT_EQ(response->answers.size(), 2u);
    EXPECT_EQ(response->answers[1].name, ".");
}

TEST(DnsMessageParse, ReportsHeaderFields) {
    struct HeaderCase {
        std::uint16_t flags;
        std::uint8_t rcode;
        bool truncated;
    };
    const std::vector<HeaderCase> cases = {
        {0x8183, static_cast<std::uint8_t>(Rcode::NxDomain), false},
        {0x8382, static_cast<std::uint8_t>(Rcode::ServFail), true},
        {0x8485, static_cast<std::uint8_t>(Rcode::Refused), false},  // AA set
        {0x818B, 11, false},                                         // unnamed code kept raw
    };
    for (const HeaderCase& c : cases) {
        SCOPED_TRACE(c.flags);
        PacketBuilder b;
        b.Header(0x4242, c.flags, 1, 0).Question("a.test");
        const std::optional<Response> response = ParseResponse(b.Packet());
        ASSERT_TRUE(response.has_value());
        EXPECT_EQ(response->id, 0x4242);
        EXPECT_EQ(response->rcode, c.rcode);
        EXPECT_EQ(response->truncated, c.truncated);
        EXPECT_TRUE(response->answers.empty());
    }
}

struct EscapeCase {
    std::vector<std::string> labels;
    std::string presented;
};

// Whatever bytes a server puts in a name, the text handed on is valid UTF-8 without control
// characters, and a label's dots cannot pass for label separators.
TEST(DnsMessageParse, EscapesOddBytesInNames) {
    const std::vector<EscapeCase> cases = {
        {{"a.b", "test"}, "a\\.b.test"},
        {{"back\\slash"}, "back\\\\slash"},
        {{std::string("\0", 1)}, "\\000"},
        {{"sp ace"}, "sp\\032ace"},
        {{"\x1F\x7F"}, "\\031\\127"},
        {{"!~"}, "!~"},
        {{"caf\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"}, "caf\xC3\xA9.\xE2\x82\xAC.\xF0\x9F\x98\x80"},
        {{"\xC2\xA0"}, "\xC2\xA0"},                       // U+00A0, first code point past the C1 block
        {{"\xC2\x80\xC2\x9F"}, "\\194\\128\\194\\159"},  // C1 controls
        {{"\xC0\xAF"}, "\\192\\175"},                    // overlong "/"
        {{"\xE0\x80\xAF"}, "\\224\\128\\175"},           // overlong, three bytes
        {{"\xED\xA0\x80"}, "\\237\\160\\128"},           // surrogate
        {{"\xF4\x90\x80\x80"}, "\\244\\144\\128\\128"},  // past U+10FFFF
        {{"\xF8\x88\x80\x80\x80"}, "\\248\\136\\128\\128\\128"},
        {{"\x80"}, "\\128"},                             // lone continuation byte
        {{"\xC3" "A"}, "\\195A"},                        // sequence cut by an ASCII byte
        {{"\xE2\x82"}, "\\226\\130"},                    // sequence cut by the label end
        {{"x\xC3", "\xA9y"}, "x\\195.\\169y"},           // a sequence does not span labels
    };
    for (const EscapeCase& c : cases) {
        SCOPED_TRACE(c.presented);
        PacketBuilder name;
        for (const std::string& label : c.labels) {
            name.Label(label);
        }
        name.U8(0);
        PacketBuilder b;
        b.Header(1, kResponseFlags, 0, 1).Bytes(name.Packet()).Record(kTypeCname, kClassIn, 1, name.Packet());

        const std::optional<Response> response = ParseResponse(b.Packet());
        ASSERT_TRUE(response.has_value());
        ASSERT_EQ(response->answers.size(), 1u);
        EXPECT_EQ(response->answers[0].name, c.presented);
        EXPECT_EQ(response->answers[0].target, c.presented);
    }
}

// --- Refusing malformed packets ----------------------------------------------------------------

struct MalformedCase {
    std::string title;
    std::vector<std::uint8_t> packet;
    ParseError expected;
};

// Test listings name a case by its title rather than by its bytes.
void PrintTo(const MalformedCase& c, std::ostream* out) {
    *out << c.title;
}

std::vector<MalformedCase> MalformedCases() {
    std::vector<MalformedCase> cases;
    auto add = [&cases](std::string title, const PacketBuilder& b, ParseError expected) {
        cases.push_back({std::move(title), b.Packet(), expected});
    };
    // Starts a response with one question for "a.test" and `answers` promised answers.
    auto start = [](std::uint16_t answers) {
        PacketBuilder b;
        b.Header(1, kResponseFlags, 1, answers).Question("a.test");
        return b;
    };
    const std::string label63(63, 'a');

    add("Empty", PacketBuilder(), ParseError::TooShort);
    {
        PacketBuilder b;
        b.Header(1, kResponseFlags, 0, 0);
        std::vector<std::uint8_t> cut = b.Packet();
        cut.pop_back();
        cases.push_back({"HeaderCutShort", cut, ParseError::TooShort});
    }
    add("QrClear", PacketBuilder().Header(1, 0x0180, 1, 0).Question("a.test"), ParseError::NotAResponse);
    add("OpcodeNotQuery", PacketBuilder().Header(1, 0x8000 | (2 << 11), 0, 0), ParseError::NotAResponse);

    add("QuestionMissing", PacketBuilder().Header(1, kResponseFlags, 2, 0).Question("a.test"),
        ParseError::TrailingCount);
    add("NameCutInsideLabel", PacketBuilder().Header(1, kResponseFlags, 1, 0).U8(7).Bytes("exa"),
        ParseError::BadName);
    add("NameCutOneByteShort", PacketBuilder().Header(1, kResponseFlags, 1, 0).U8(3).Bytes("ab"), ParseError::BadName);
    add("NameCutBeforeRoot", PacketBuilder().Header(1, kResponseFlags, 1, 0).Label("a"), ParseError::BadName);
    add("PointerCut", PacketBuilder().Header(1, kResponseFlags, 1, 0).U8(0xC0), ParseError::BadName);
    add("QuestionTypeAndClassCut", PacketBuilder().Header(1, kResponseFlags, 1, 0).Name("a.test").U16(kTypeA),
        ParseError::BadQuestion);
    // Enough bytes follow that a parser reading the whole byte as a length would find a label.
    add("LabelType0x40",
        PacketBuilder().Header(1, kResponseFlags, 1, 0).U8(0x41).Bytes(std::string(65, 'a')).U8(0).U32(0x00010001),
        ParseError::BadName);
    add("LabelType0x80",
        PacketBuilder().Header(1, kResponseFlags, 1, 0).U8(0x81).Bytes(std::string(129, 'a')).U8(0).U32(0x00010001),
        ParseError::BadName);
    add("NameOver255Octets",
        PacketBuilder().Header(1, kResponseFlags, 1, 0).Question(label63 + "." + label63 + "." + label63 + "." +
                                                                 std::string(62, 'd')),
        ParseError::BadName);
    {
        // 193 octets in the question, and a 64-octet label in front of a pointer to it.
        PacketBuilder b;
        b.Header(1, kResponseFlags, 1, 1).Question(label63 + "." + label63 + "." + label63);
        b.Label(label63).Pointer(12).Record(kTypeA, kClassIn, 1, {1, 2, 3, 4});
        add("NameOver255OctetsThroughPointer", b, ParseError::BadName);
    }

    add("PointerOutsidePacket", start(1).Pointer(0x3FFF).Record(kTypeA, kClassIn, 1, {1, 2, 3, 4}),
        ParseError::BadName);
    add("PointerToItself", PacketBuilder().Header(1, kResponseFlags, 1, 0).Pointer(12).U16(kTypeA).U16(kClassIn),
        ParseError::BadName);
    add("PointerForward",
        PacketBuilder().Header(1, kResponseFlags, 1, 0).Pointer(14).Name("a.test").U16(kTypeA).U16(kClassIn),
        ParseError::BadName);
    {
        // Two pointers inside skipped rdata point at each other; the owner of the next record
        // enters the pair from behind, so only the first jump goes backwards.
        PacketBuilder b = start(2);
        b.Name("");
        const std::size_t first = b.Size() + 10;
        b.Record(kTypeOther, kClassIn, 1, PacketBuilder().Pointer(first + 2).Pointer(first).Packet());
        b.Pointer(first).Record(kTypeA, kClassIn, 1, {1, 2, 3, 4});
        add("PointerLoopOfTwo", b, ParseError::BadName);
    }
    {
        // After a jump, the next pointer must land before that jump's target, even where it
        // would still land before the name that started the walk.
        PacketBuilder b = start(2);
        b.Name("");
        const std::size_t first = b.Size() + 10;
        b.Record(kTypeOther, kClassIn, 1, PacketBuilder().Pointer(first + 2).Name("b").Packet());
        b.Pointer(first).Record(kTypeA, kClassIn, 1, {1, 2, 3, 4});
        add("PointerForwardAfterJump", b, ParseError::BadName);
    }
    cases.push_back({"PointerChainTooLong", PointerChainPacket(128), ParseError::BadName});

    add("RecordFixedFieldsCut", start(1).Name("a.test").U16(kTypeA).U16(kClassIn).U16(0), ParseError::BadRecord);
    add("RdlengthPastEnd", start(1).Name("a.test").U16(kTypeOther).U16(kClassIn).U32(1).U16(100).U32(0),
        ParseError::BadRecord);
    add("AddressRdlength5", start(1).Name("a.test").Record(kTypeA, kClassIn, 1, {1, 2, 3, 4, 5}),
        ParseError::BadRecord);
    add("AddressRdlength0", start(1).Name("a.test").Record(kTypeA, kClassIn, 1, {}), ParseError::BadRecord);
    // An IPv6 address record the size of an IPv4 one, or one byte longer than 16.
    add("Ipv6AddressRdlength4", start(1).Name("a.test").Record(kTypeAaaa, kClassIn, 1, {32, 1, 13, 184}),
        ParseError::BadRecord);
    add("Ipv6AddressRdlength17",
        start(1).Name("a.test").Record(kTypeAaaa, kClassIn, 1, std::vector<std::uint8_t>(17, 1)),
        ParseError::BadRecord);
    add("CnameRunsPastRdata",
        start(1).Name("a.test").U16(kTypeCname).U16(kClassIn).U32(1).U16(3).Name("alias.test"),
        ParseError::BadRecord);
    add("CnameStopsShortOfRdata", start(1).Name("a.test").Record(kTypeCname, kClassIn, 1, {1, 'b', 0, 0}),
        ParseError::BadRecord);
    add("CnameEmptyRdata", start(1).Name("a.test").Record(kTypeCname, kClassIn, 1, {}), ParseError::BadRecord);
    {
        PacketBuilder b = start(1);
        b.Name("a.test");
        b.Record(kTypeCname, kClassIn, 1, PacketBuilder().Pointer(b.Size() + 10).Packet());
        add("CnamePointerToItself", b, ParseError::BadName);
    }
    add("TxtEmptyRdata", start(1).Name("a.test").Record(kTypeTxt, kClassIn, 1, {}), ParseError::BadRecord);
    add("TxtStringPastRdata", start(1).Name("a.test").Record(kTypeTxt, kClassIn, 1, {2, 'o', 'k', 3, 'n', 'o'}),
        ParseError::BadRecord);
    {
        // The string's length byte points into the next record: the rdata length bounds it.
        PacketBuilder b = start(2);
        b.Name("a.test").Record(kTypeTxt, kClassIn, 1, {20});
        b.Name("a.test").Record(kTypeA, kClassIn, 1, {1, 2, 3, 4});
        add("TxtStringPastRdataIntoNextRecord", b, ParseError::BadRecord);
    }
    add("TxtRdataPastPacket", start(1).Name("a.test").U16(kTypeTxt).U16(kClassIn).U32(1).U16(300).Label("cut"),
        ParseError::BadRecord);
    add("AnswersMissing", start(3).Name("a.test").Record(kTypeA, kClassIn, 1, {1, 2, 3, 4}),
        ParseError::TrailingCount);
    return cases;
}

class DnsMessageMalformed : public testing::TestWithParam<MalformedCase> {};

TEST_P(DnsMessageMalformed, IsRefusedWithItsReason) {
    const MalformedCase& c = GetParam();
    ParseError error = ParseError::None;
    EXPECT_FALSE(ParseResponse(c.packet, &error).has_value());
    EXPECT_EQ(static_cast<int>(error), static_cast<int>(c.expected));
}

INSTANTIATE_TEST_SUITE_P(Packets, DnsMessageMalformed, testing::ValuesIn(MalformedCases()),
                         [](const testing::TestParamInfo<MalformedCase>& testCase) { return testCase.param.title; });

}  // namespace
}  // namespace sys::platform::dns
