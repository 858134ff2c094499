#pragma once

// The screen of `tracert --live`: a pure function from the figures so far and the
// terminal's size to the exact lines to show, so that every layout can be checked without
// a terminal. Its input is the view's own record, filled from the report engine's records
// in one place (live_figures.h), so a change to the engine's types changes that one place.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace corvane::cli {

// One hop's figures for the whole watch, and its latest rounds.
struct LiveHop {
    int hop = 0;
    std::optional<std::u16string> address;  // the node that answered last, as the report prints it
    std::optional<std::u16string> name;     // its reverse name
    std::optional<std::uint32_t> asNumber;  // its origin AS, once looked up
    std::u16string asName;                  // that AS's name; empty when not known
    int nodes = 0;                          // different nodes seen at this hop
    int sent = 0;
    int received = 0;
    // Milliseconds, as the engine gives them today.
    std::optional<double> lastMs, averageMs, bestMs, worstMs, stdevMs;
    // Microseconds, once the engine carries them; shown in place of the milliseconds
    // (with three decimals) when present.
    std::optional<std::int64_t> lastUs, averageUs, bestUs, worstUs, stdevUs;
    // The outcomes of the latest echoes, oldest first: a round trip in milliseconds, or
    // nothing for an echo that was lost.
    std::vector<std::optional<double>> history;
    // The MTU column's text (MtuColumn), blank until the hop has been searched; none when
    // the path MTU is not searched.
    std::optional<std::u16string> mtu;
};

struct LiveViewInput {
    std::u16string host;     // as the user gave it
    std::u16string address;  // the destination's address
    bool ipv6 = false;
    // The probes' method when not ICMP echo, as the header names it: "TCP port 80".
    std::u16string method;
    int rounds = 0;
    std::int64_t elapsedSeconds = 0;
    std::u16string startTime;  // the local time the watch (or its last reset) began
    bool finished = false;     // no more rounds come (the cycles are done, or an error)
    std::optional<std::u16string> error;  // the failure that ended the rounds
    std::vector<LiveHop> hops;
    bool mtu = false;  // the path MTU is searched: the table has an MTU column
    // Below the table once the search is through: "Path MTU: N", after the black hole's
    // line when there is one.
    std::vector<std::u16string> pathMtu;
};

enum class LiveDisplay {
    Table,  // the report's columns with a strip of the latest rounds
    Chart,  // larger strips, several rows high, one per hop
    Loss,   // each hop's loss placed at the node or on the path
};
inline constexpr int kLiveDisplayCount = 3;

struct LiveViewOptions {
    int columns = 80;
    int rows = 24;
    LiveDisplay display = LiveDisplay::Table;
    bool names = true;
    bool asNumbers = false;  // the table's AS column (with the AS's name where the width allows)
    bool paused = false;
    bool help = false;  // the keys instead of the hops
};

// The screen's lines, at most options.rows, none longer than options.columns (in UTF-16
// units); a terminal too small for the display gives one line that says so.
std::vector<std::u16string> RenderLiveView(const LiveViewInput& input, const LiveViewOptions& options);

// The strip of one hop's latest rounds, `width` cells, the newest at the right: a block of
// height 1..8 placed within the hop's best..worst range, kLostCell for a lost echo, blank
// for a round not yet sent.
std::u16string HistoryStrip(const LiveHop& hop, std::size_t width);

inline constexpr char16_t kLostCell = u'\u00D7';  // ×

}  // namespace corvane::cli

namespace corvane::cli {

// VT sequences of the full screen.
inline constexpr char16_t kEnterFullScreen[] = u"\x1b[?1049h\x1b[?25l";  // the alternate screen, no cursor
inline constexpr char16_t kLeaveFullScreen[] = u"\x1b[0m\x1b[?25h\x1b[?1049l";

// One frame as written to the terminal: the cursor home, each line with the rest of its row
// erased, then the rows below erased; nothing is cleared first, so the screen does not
// flicker between frames. The lines are at most `columns` wide and `rows` many.
std::u16string FrameText(const std::vector<std::u16string>& lines, int columns, int rows);

}  // namespace corvane::cli
