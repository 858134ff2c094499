// The live view's screen: fixed figures in, the exact lines out, for the sizes and
// switches a user meets; and the frame that carries them to the terminal.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/live_view.h"
#include "core/text_conversion.h"

namespace {

using corvane::cli::LiveDisplay;
using corvane::cli::LiveHop;
using corvane::cli::LiveViewInput;
using corvane::cli::LiveViewOptions;
using corvane::cli::RenderLiveView;

std::vector<std::string> Utf8(const std::vector<std::u16string>& lines) {
    std::vector<std::string> out;
    for (const std::u16string& line : lines) {
        out.push_back(corvane::WideToUtf8(line).value_or("<not convertible>"));
    }
    return out;
}

// A router that answers every echo, one that never answers, and a destination that lost
// half of them; the strips end with the newest round.
LiveViewInput ThreeHops() {
    LiveViewInput input;
    input.host = u"far.example.org";
    input.address = u"198.51.100.7";
    input.rounds = 4;
    input.elapsedSeconds = 65;
    input.startTime = u"2027-01-02 12:00:00";
    LiveHop gateway;
    gateway.hop = 1;
    gateway.address = u"192.0.2.1";
    gateway.name = u"gw.example";
    gateway.nodes = 1;
    gateway.sent = 4;
    gateway.received = 4;
    gateway.lastMs = 2.0;
    gateway.averageMs = 1.5;
    gateway.bestMs = 1.0;
    gateway.worstMs = 2.0;
    gateway.stdevMs = 0.5;
    gateway.history = {1.0, 2.0, 1.5, 2.0};
    LiveHop silent;
    silent.hop = 2;
    silent.sent = 4;
    silent.history = {std::nullopt, std::nullopt, std::nullopt, std::nullopt};
    LiveHop destination;
    destination.hop = 3;
    destination.address = u"198.51.100.7";
    destination.name = u"far.example.org";
    destination.nodes = 1;
    destination.sent = 4;
    destination.received = 2;
    destination.lastMs = 9.0;
    destination.averageMs = 7.0;
    destination.bestMs = 5.0;
    destination.worstMs = 9.0;
    destination.stdevMs = 2.8;
    destination.history = {5.0, std::nullopt, 9.0, std::nullopt};
    input.hops = {gateway, silent, destination};
    return input;
}

const std::string kPath = "Trace to far.example.org (198.51.100.7) over ICMP";
const std::string kRun = "Rounds: 4  Elapsed: 0:01:05  Started: 2027-01-02 12:00:00";
const std::string kKeys = "Keys: q quit  p pause  r reset  n names  d display  ? help";

TEST(LiveView, TableLinesForEachSizeAndSwitch) {
    struct Case {
        const char* what;
        LiveViewOptions options;
        std::vector<std::string> lines;
    };
    auto options = [](int columns, int rows, bool names = true, bool paused = false) {
        LiveViewOptions o;
        o.columns = columns;
        o.rows = rows;
        o.names = names;
        o.paused = paused;
        return o;
    };
    const std::vector<Case> cases{
        {"wide: names, a strip of 13 rounds",
         options(90, 12),
         {kPath, kRun, kKeys,
          "Hop  Host             Loss%  Path%  Sent   Last    Avg   Best  Worst  StDev  Latest rounds",
          "  1  gw.example        0.0%   0.0%     4    2.0    1.5    1.0    2.0    0.5           ▁█▅█",
          "  2  ???             100.0%  50.0%     4      -      -      -      -      -           ××××",
          "  3  far.example.org  50.0%  50.0%     4    9.0    7.0    5.0    9.0    2.8           ▁×█×"}},
        {"narrow: no room for a strip",
         options(78, 12),
         {kPath, kRun, kKeys,
          "Hop  Host             Loss%  Path%  Sent   Last    Avg   Best  Worst  StDev",
          "  1  gw.example        0.0%   0.0%     4    2.0    1.5    1.0    2.0    0.5",
          "  2  ???             100.0%  50.0%     4      -      -      -      -      -",
          "  3  far.example.org  50.0%  50.0%     4    9.0    7.0    5.0    9.0    2.8"}},
        {"names off, paused: addresses, and the strip fits again",
         options(80, 12, false, true),
         {kPath, kRun + "  [Paused]  [Numeric]", kKeys,
          "Hop  Host          Loss%  Path%  Sent   Last    Avg   Best  Worst  StDev  Latest",
          "  1  192.0.2.1      0.0%   0.0%     4    2.0    1.5    1.0    2.0    0.5    ▁█▅█",
          "  2  ???          100.0%  50.0%     4      -      -      -      -      -    ××××",
          "  3  198.51.100.7  50.0%  50.0%     4    9.0    7.0    5.0    9.0    2.8    ▁×█×"}},
        {"hosts cut to fit, marked",
         options(72, 12),
         {kPath, kRun, kKeys,
          "Hop  Host          Loss%  Path%  Sent   Last    Avg   Best  Worst  StDev",
          "  1  gw.example     0.0%   0.0%     4    2.0    1.5    1.0    2.0    0.5",
          "  2  ???          100.0%  50.0%     4      -      -      -      -      -",
          "  3  far.example…  50.0%  50.0%     4    9.0    7.0    5.0    9.0    2.8"}},
        {"too narrow: one line that says so",
         options(71, 12),
         {"Terminal too small (71x12); this display needs 72x5"}},
        {"too low: one line that says so",
         options(90, 4),
         {"Terminal too small (90x4); this display needs 72x5"}},
        {"tiny: the line is cut to the width",
         options(20, 3),
         {"Terminal too small ("}},
        {"too few rows for every hop: the ones that fit, and a note",
         options(90, 6),
         {kPath, kRun, kKeys,
          "Hop  Host             Loss%  Path%  Sent   Last    Avg   Best  Worst  StDev  Latest rounds",
          "  1  gw.example        0.0%   0.0%     4    2.0    1.5    1.0    2.0    0.5           ▁█▅█",
          "2 more hops below; a taller terminal shows them"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Utf8(RenderLiveView(ThreeHops(), c.options)), c.lines);
    }
}

// With the path MTU: its column after the times, blank for a hop not searched yet, and the
// path MTU's line below the hops once the search is through, the hops giving up a row for it.
TEST(LiveView, TheMtuColumnAndThePathMtuLine) {
    LiveViewInput searching = ThreeHops();
    searching.mtu = true;
    searching.hops[0].mtu = u"1500";
    searching.hops[1].mtu = u"-";
    searching.hops[2].mtu = u"";
    LiveViewInput done = searching;
    done.hops[2].mtu = u"1400 !F";
    done.pathMtu = {u"Path MTU: 1400"};
    auto options = [](int columns, int rows) {
        LiveViewOptions o;
        o.columns = columns;
        o.rows = rows;
        return o;
    };
    const std::string heading =
        "Hop  Host             Loss%  Path%  Sent   Last    Avg   Best  Worst  StDev      MTU  Lates";
    const std::string gateway =
        "  1  gw.example        0.0%   0.0%     4    2.0    1.5    1.0    2.0    0.5     1500   ▁█▅█";
    const std::string silent =
        "  2  ???             100.0%  50.0%     4      -      -      -      -      -        -   ××××";
    EXPECT_EQ(Utf8(RenderLiveView(searching, options(91, 12))),
              (std::vector<std::string>{
                  kPath, kRun, kKeys, heading, gateway, silent,
                  "  3  far.example.org  50.0%  50.0%     4    9.0    7.0    5.0    9.0    2.8            ▁×█×"}));
    EXPECT_EQ(Utf8(RenderLiveView(done, options(91, 8))),
              (std::vector<std::string>{
                  kPath, kRun, kKeys, heading, gateway, silent,
                  "  3  far.example.org  50.0%  50.0%     4    9.0    7.0    5.0    9.0    2.8  1400 !F   ▁×█×",
                  "Path MTU: 1400"}));
    EXPECT_EQ(Utf8(RenderLiveView(done, options(91, 7))),
              (std::vector<std::string>{kPath, kRun, kKeys, heading, gateway,
                                        "2 more hops below; a taller terminal shows them", "Path MTU: 1400"}));
    EXPECT_EQ(Utf8(RenderLiveView(done, options(80, 12))),
              (std::vector<std::string>{"Terminal too small (80x12); this display needs 81x5"}));
}

// The longest IPv6 text (39 characters) takes its whole width when the terminal has it,
// and is cut with a mark, never silently, when it has not.
TEST(LiveView, Ipv6AddressesFitOrAreMarkedAsCut) {
    LiveViewInput input;
    input.host = u"2001:db8:aaaa:bbbb:cccc:dddd:eeee:ffff";
    input.address = u"2001:db8:aaaa:bbbb:cccc:dddd:eeee:ffff";
    input.ipv6 = true;
    input.rounds = 2;
    input.startTime = u"2027-01-02 12:00:00";
    LiveHop hop;
    hop.hop = 1;
    hop.address = input.address;
    hop.sent = 2;
    hop.received = 2;
    hop.lastMs = hop.averageMs = hop.bestMs = hop.worstMs = 3.0;
    hop.stdevMs = 0.0;
    hop.history = {3.0, 3.0};
    input.hops = {hop};
    LiveViewOptions options;
    options.rows = 6;
    options.names = false;

    options.columns = 110;
    EXPECT_EQ(Utf8(RenderLiveView(input, options)),
              (std::vector<std::string>{
                  "Trace to 2001:db8:aaaa:bbbb:cccc:dddd:eeee:ffff over ICMPv6",
                  "Rounds: 2  Elapsed: 0:00:00  Started: 2027-01-02 12:00:00  [Numeric]",
                  kKeys,
                  "Hop  Host                                    Loss%  Path%  Sent   Last    Avg   Best  Worst  StDev  Latest rou",
                  "  1  2001:db8:aaaa:bbbb:cccc:dddd:eeee:ffff   0.0%   0.0%     2    3.0    3.0    3.0    3.0    0.0          ▁▁",
              }));
    options.columns = 80;
    EXPECT_EQ(Utf8(RenderLiveView(input, options)).back(),
              "  1  2001:db8:aaaa:bbbb:…   0.0%   0.0%     2    3.0    3.0    3.0    3.0    0.0");
}

// Microseconds, once the engine gives them, are shown in place of the milliseconds.
TEST(LiveView, MicrosecondsWhenTheEngineCarriesThem) {
    LiveViewInput input = ThreeHops();
    input.hops.resize(1);
    input.hops[0].lastUs = 2034;
    input.hops[0].averageUs = 1517;
    input.hops[0].bestUs = 1002;
    input.hops[0].worstUs = 2034;
    input.hops[0].stdevUs = 488;
    LiveViewOptions options;
    options.columns = 78;
    options.rows = 6;
    EXPECT_EQ(Utf8(RenderLiveView(input, options)).back(),
              "  1  gw.example   0.0%   0.0%     4  2.034  1.517  1.002  2.034  0.488    ▁█▄█");
}

TEST(LiveView, ChartStacksEachHopsRoundsOverRows) {
    LiveViewOptions options;
    options.columns = 40;
    options.rows = 10;  // two rows for each of the three hops
    options.display = LiveDisplay::Chart;
    EXPECT_EQ(Utf8(RenderLiveView(ThreeHops(), options)),
              (std::vector<std::string>{
                  "Trace to far.example.org (198.51.100.7)",
                  "Rounds: 4  Elapsed: 0:01:05  Started: 20",
                  "Keys: q quit  p pause  r reset  n names",
                  "Hop Host            Latest rounds, each",
                  "  1 gw.example                       █▁█",
                  "                                    ▁███",
                  "  2 ???",
                  "                                    ××××",
                  "  3 far.example.org                   █",
                  "                                    ▁×█×",
              }));
}

TEST(LiveView, LossDisplayPlacesEachHopsLoss) {
    LiveViewOptions options;
    options.columns = 90;
    options.rows = 12;
    options.display = LiveDisplay::Loss;
    EXPECT_EQ(Utf8(RenderLiveView(ThreeHops(), options)),
              (std::vector<std::string>{
                  kPath, kRun, kKeys,
                  "Hop  Host             Sent  Recv  Loss%  Node%  Path%",
                  "  1  gw.example          4     4   0.0%   0.0%   0.0%",
                  "  2  ???                 4     0 100.0%  50.0%  50.0%",
                  "  3  far.example.org     4     2  50.0%   0.0%  50.0%",
                  "",
                  "Node%: answers this router alone withholds (it limits its own); not loss on the path.",
                  "Path%: loss that lasts from this hop to the last one: the path up to here loses it.",
              }));
}

// A name from the network is shown, never obeyed: its control characters cannot move the
// cursor on the screen.
TEST(LiveView, ControlCharactersInANameAreShownNotSent) {
    LiveViewInput input = ThreeHops();
    input.hops[0].name = u"evil\x1b[2Jname";
    LiveViewOptions options;
    options.columns = 90;
    for (const std::u16string& line : RenderLiveView(input, options)) {
        EXPECT_EQ(line.find(u'\x1b'), std::u16string::npos);
    }
}

TEST(LiveView, StripBlanksRoundsNotYetSentAndKeepsTheNewest) {
    LiveHop hop;
    hop.bestMs = 10.0;
    hop.worstMs = 20.0;
    hop.history = {20.0, std::nullopt, 10.0, 15.0, 20.0};
    EXPECT_EQ(corvane::WideToUtf8(corvane::cli::HistoryStrip(hop, 7)), "  █×▁▅█");
    EXPECT_EQ(corvane::WideToUtf8(corvane::cli::HistoryStrip(hop, 3)), "▁▅█");
    hop.bestMs = hop.worstMs = 4.0;  // one time only: the lowest block
    hop.history = {4.0, 4.0};
    EXPECT_EQ(corvane::WideToUtf8(corvane::cli::HistoryStrip(hop, 2)), "▁▁");
}

TEST(LiveView, FrameErasesWhatIsLeftOfEachRowWithoutClearing) {
    using corvane::cli::FrameText;
    EXPECT_EQ(FrameText({u"ab", u"cd"}, 4, 3), u"\x1b[Hab\x1b[K\r\ncd\x1b[K\r\n\x1b[J");
    // A full-width line is not followed by an erase, which would take its last cell; a
    // full screen needs no erase below.
    EXPECT_EQ(FrameText({u"abcd", u"ef"}, 4, 2), u"\x1b[Habcd\r\nef\x1b[K");
}

// The AS column: the number always, the name where the strip keeps its minimum, blank for
// a hop without one; a control character in a name is shown, not sent.
LiveViewInput WithAs() {
    LiveViewInput input = ThreeHops();
    input.hops[0].asNumber = 64500;
    input.hops[0].asName = u"EXAMPLE-NET - Example Networks, ZZ";
    input.hops[2].asNumber = 4200000000u;
    input.hops[2].asName = u"FAR\x1b[2J";
    return input;
}

TEST(LiveView, AsColumnWithTheNamesWhereTheWidthAllows) {
    LiveViewOptions options;
    options.asNumbers = true;
    options.rows = 12;
    const std::vector<std::pair<int, std::vector<std::string>>> cases{
        {130,
         {"Hop  Host             AS                                     Loss%  Path%  Sent   Last    Avg   Best  Worst  StDev  Latest rounds",
          "  1  gw.example       AS64500      EXAMPLE-NET - Example N…   0.0%   0.0%     4    2.0    1.5    1.0    2.0    0.5            ▁█▅█",
          "  2  ???                                                    100.0%  50.0%     4      -      -      -      -      -            ××××",
          "  3  far.example.org  AS4200000000 FAR\\x1B[2J                50.0%  50.0%     4    9.0    7.0    5.0    9.0    2.8            ▁×█×"}},
        {92,
         {"Hop  Host             AS            Loss%  Path%  Sent   Last    Avg   Best  Worst  StDev",
          "  1  gw.example       AS64500        0.0%   0.0%     4    2.0    1.5    1.0    2.0    0.5",
          "  2  ???                           100.0%  50.0%     4      -      -      -      -      -",
          "  3  far.example.org  AS4200000000  50.0%  50.0%     4    9.0    7.0    5.0    9.0    2.8"}},
    };
    for (const auto& [columns, table] : cases) {
        SCOPED_TRACE(columns);
        options.columns = columns;
        std::vector<std::string> lines = Utf8(RenderLiveView(WithAs(), options));
        ASSERT_EQ(lines.size(), 7u);
        lines.erase(lines.begin(), lines.begin() + 3);
        EXPECT_EQ(lines, table);
    }
    options.columns = 85;  // below the table with the AS column and the least of the host
    EXPECT_EQ(Utf8(RenderLiveView(WithAs(), options)),
              std::vector<std::string>{"Terminal too small (85x12); this display needs 86x5"});

    // With the path MTU as well: the AS column after the host, the MTU's after the times,
    // and the least width counts both.
    LiveViewInput both = WithAs();
    both.mtu = true;
    both.hops[0].mtu = u"1500";
    options.columns = 130;
    std::vector<std::string> lines = Utf8(RenderLiveView(both, options));
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[3].rfind("Hop  Host             AS ", 0), 0u) << lines[3];
    EXPECT_NE(lines[3].find("StDev      MTU  Lates"), std::string::npos) << lines[3];
    EXPECT_EQ(lines[4].rfind("  1  gw.example       AS64500 ", 0), 0u) << lines[4];
    EXPECT_NE(lines[4].find("    0.5     1500  "), std::string::npos) << lines[4];
    options.columns = 94;
    EXPECT_EQ(Utf8(RenderLiveView(both, options)),
              std::vector<std::string>{"Terminal too small (94x12); this display needs 95x5"});
}

}  // namespace
