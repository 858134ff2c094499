#include "platform/byte_cursor.h"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace sys::platform {
namespace {

constexpr std::array<std::uint8_t, 7> kBytes{0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE};

TEST(ByteCursor, ReadsBigEndianFieldsInOrder) {
    ByteCursor in(kBytes);
    EXPECT_EQ(in.U8(), 0x12);
    EXPECT_EQ(in.U16(), 0x3456);
    EXPECT_EQ(in.U32(), 0x789ABCDEu);
    EXPECT_TRUE(in.Ok());
    EXPECT_TRUE(in.AtEnd());
    EXPECT_EQ(in.Position(), kBytes.size());
}

// Each read that does not fit: it yields zero or nothing, does not move, and fails the cursor.
TEST(ByteCursor, ReadPastTheEndFailsWithoutMoving) {
    struct Case {
        const char* what;
        std::size_t before;  // bytes skipped first
        std::function<std::uint64_t(ByteCursor&)> read;
    };
    const std::vector<Case> cases{
        {"u8 at the end", 7, [](ByteCursor& in) { return in.U8(); }},
        {"u16 over the last byte", 6, [](ByteCursor& in) { return in.U16(); }},
        {"u32 over the last three", 4, [](ByteCursor& in) { return in.U32(); }},
        {"u32 of an empty cursor", 7, [](ByteCursor& in) { return in.U32(); }},
        {"bytes one too many", 2, [](ByteCursor& in) { return in.Bytes(6).size(); }},
        {"a huge count", 1, [](ByteCursor& in) { return in.Bytes(SIZE_MAX).size(); }},
        {"skip past the end", 3, [](ByteCursor& in) { in.Skip(5); return std::uint64_t{0}; }},
        {"sub past the end", 0, [](ByteCursor& in) { return in.Sub(8).Remaining(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ByteCursor in(kBytes);
        in.Skip(c.before);
        ASSERT_TRUE(in.Ok());
        EXPECT_EQ(c.read(in), 0u);
        EXPECT_TRUE(in.Failed());
        EXPECT_EQ(in.Position(), c.before);
    }
}

TEST(ByteCursor, FailureSticksForReadsThatWouldFit) {
    ByteCursor in(kBytes);
    in.Skip(5);
    EXPECT_EQ(in.U32(), 0u);  // 2 left: fails
    EXPECT_EQ(in.U8(), 0u);   // would fit, but the cursor has failed
    EXPECT_TRUE(in.Bytes(1).empty());
    EXPECT_TRUE(in.Sub(1).Failed());
    EXPECT_TRUE(in.Failed());
    EXPECT_EQ(in.Position(), 5u);
}

TEST(ByteCursor, ZeroLengthReadsAtTheEndSucceed) {
    ByteCursor in(kBytes);
    in.Skip(kBytes.size());
    EXPECT_TRUE(in.Bytes(0).empty());
    in.Skip(0);
    EXPECT_TRUE(in.Sub(0).AtEnd());
    EXPECT_TRUE(in.Ok());
}

TEST(ByteCursor, SubCursorIsBoundedAndFailsAlone) {
    ByteCursor in(kBytes);
    in.Skip(1);
    ByteCursor sub = in.Sub(3);  // 34 56 78
    EXPECT_EQ(in.Position(), 4u);
    EXPECT_EQ(sub.Position(), 0u);
    EXPECT_EQ(sub.U16(), 0x3456);
    EXPECT_EQ(sub.U16(), 0u);  // one byte left in the sub-range, though the outer bytes go on
    EXPECT_TRUE(sub.Failed());
    EXPECT_TRUE(in.Ok());
    EXPECT_EQ(in.U8(), 0x9A);
    const std::span<const std::uint8_t> rest = in.Rest();
    ASSERT_EQ(rest.size(), 2u);
    EXPECT_EQ(rest[0], 0xBC);
}

TEST(ByteCursor, BytesViewTheInput) {
    ByteCursor in(kBytes);
    in.Skip(2);
    const std::span<const std::uint8_t> bytes = in.Bytes(3);
    ASSERT_EQ(bytes.size(), 3u);
    EXPECT_EQ(bytes.data(), kBytes.data() + 2);
    EXPECT_EQ(in.Remaining(), 2u);
}

TEST(ByteCursor, EmptyCursorFailsEveryRead) {
    ByteCursor in;
    EXPECT_TRUE(in.AtEnd());
    EXPECT_EQ(in.U8(), 0u);
    EXPECT_TRUE(in.Failed());
}

}  // namespace
}  // namespace sys::platform
