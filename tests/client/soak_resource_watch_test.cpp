// The soak's resource checks without a server: which console lines report a fault, the RSS
// read from a process status text, and the bound on its growth.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/soak/resource_watch.h"

namespace zum::client {
namespace {

TEST(SoakResourceWatch, ConsoleLinesThatReportFaults) {
    const struct {
        const char* line;
        bool unexpected;
    } cases[] = {
        {"Identification error", false},
        {"Header checksum error: recv: 1234  calc: 0100", false},
        {"Data checksum error: recv: 00000001  calc: 00000002", false},
        {"Frame length error: 300000", false},
        {"ReadBuffer returns:-3", false},
        {"DspLibErrorState: 8", false},
        {"BUFFER OVERFLOOW", false},
        {"FIFO FULL DETECTED!!!!!!!!!!!!!!!!!!!", false},
        {"Sweep Start", false},
        {"ERROR ReadBuffer: 9", true},
        {"WriteSerialPort error", true},
        {"InsertTrackCalPoint Error:", true},
        {"Not Enough Mem!", true},
        {"Errore formato dati: 3", true},
        {"==123==ERROR: AddressSanitizer: heap-use-after-free", true},
        {"soak.cpp:10:5: runtime error: signed integer overflow", true},
        {"\n-->configuration FTDI error", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const auto lines = UnexpectedConsoleLines(std::string("Sweep Stop\n") + c.line + "\n");
        // Start-up's own reports (no sound device here) are not the soak's.
        const auto after_start_up = UnexpectedConsoleLines(
            std::string(c.line) + "\n\nHW Configuration Completed!\n\nSweep Stop\n");
        EXPECT_TRUE(after_start_up.empty());
        ASSERT_EQ(lines.size(), c.unexpected ? 1u : 0u);
        if (c.unexpected) {
            EXPECT_NE(std::string(c.line).find(lines[0]), std::string::npos);
        }
    }
}

TEST(SoakResourceWatch, RssFromProcStatus) {
    EXPECT_EQ(ParseVmRssKib("Name:\tzum7700-server\nVmHWM:\t  9000 kB\nVmRSS:\t   69264 kB\n"),
              69264u);
    EXPECT_FALSE(ParseVmRssKib("Name:\tkthreadd\nState:\tS\n").has_value());
    EXPECT_FALSE(ParseVmRssKib("VmRSS:\t kB\n").has_value());
}

TEST(SoakResourceWatch, RssGrowthBeyondTheBoundFails) {
    const RssFigures rss{true, 100000, 180000, 150000};
    EXPECT_FALSE(soak::RssFailure(0, RssFigures{}, 1).has_value()) << "no process, no check";
    EXPECT_FALSE(soak::RssFailure(42, rss, 50000).has_value()) << "exactly the bound";
    EXPECT_EQ(soak::RssFailure(42, rss, 49999),
              "RSS grew from 100000 KiB to 150000 KiB, more than 49999 KiB");
    EXPECT_EQ(soak::RssFailure(42, RssFigures{}, 50000), "no RSS of process 42");
}

}  // namespace
}  // namespace zum::client
