// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// The rate-limited status printer and the stamped log line.
#include "console.h"

#include <gtest/gtest.h>

#include "quorb_fakes.h"

namespace quorb::test {
namespace {

class StatusPrinterTest : public ::testing::Test {
  protected:
    // One line as the measurement loop writes it: two pieces and the end.
    void line(int a, int b) {
        printer.print("%d>%d", a, b);
        printer.print("  ");
        printer.print("\n");
    }

    FakeClock clock;
    MemoryStream out;
    StatusPrinter printer{out.file(), clock};
};

TEST_F(StatusPrinterTest, FirstLineIsShownWithoutNewlineAndLeftOpen) {
    line(1, 2);
    // Each shown piece is flushed at once; the end of the line writes nothing.
    EXPECT_EQ(out.flushed(), "1>2  ");
    EXPECT_EQ(out.text(), "1>2  ");
}

TEST_F(StatusPrinterTest, LineWithin100msIsDroppedWholeAndWritesNothing) {
    line(1, 2);
    clock.advance(99'999);
    line(3, 4);
    EXPECT_EQ(out.text(), "1>2  ");
    // The interval still runs from the shown line, not from the dropped one.
    clock.advance(1);
    line(5, 6);
    EXPECT_EQ(out.text(), "1>2  \n5>6  ");
}

TEST_F(StatusPrinterTest, NewlineIsWrittenOnlyWhenTheNextShownLineStarts) {
    line(1, 2);
    clock.advance(100'000);
    printer.print("%d", 7);
    EXPECT_EQ(out.flushed(), "1>2  \n7");
}

TEST_F(StatusPrinterTest, DecisionIsTakenOnceAtTheFirstPiece) {
    line(1, 2);
    clock.advance(50'000);
    printer.print("a");
    clock.advance(200'000);  // later pieces of a dropped line stay dropped
    printer.print("b");
    printer.print("\n");
    printer.print("c");  // a new line: 250 ms since the shown one
    EXPECT_EQ(out.text(), "1>2  \nc");
    EXPECT_EQ(clock.reads(), 3);
}

TEST_F(StatusPrinterTest, LineOfEmptyPiecesLetsTheNextLineThroughAtOnce) {
    printer.print("%s", "");
    printer.print("\n");
    clock.advance(10);
    line(1, 2);  // nothing is open, so it shows and restarts the interval
    clock.advance(99'999);
    line(3, 4);
    EXPECT_EQ(out.text(), "1>2  ");
}

TEST_F(StatusPrinterTest, ClockSteppingBackwardsDropsLinesUntilItHasPassedAgain) {
    line(1, 2);
    clock.advance(-5'000'000);
    line(3, 4);
    clock.advance(5'000'000 + 99'999);
    line(5, 6);
    EXPECT_EQ(out.text(), "1>2  ");
    clock.advance(1);
    line(7, 8);
    EXPECT_EQ(out.text(), "1>2  \n7>8  ");
}

TEST_F(StatusPrinterTest, OnlyTextBeforeTheFirstNewlineIsWritten) {
    printer.print("a");
    printer.print("b\nc");  // ends the line; "b" joins the open line
    printer.print("d");     // a new line, within 100 ms: dropped
    EXPECT_EQ(out.text(), "ab");
}

TEST_F(StatusPrinterTest, ExtremeClockReadingsWrapInsteadOfOverflowing) {
    clock.set(INT64_MIN);
    line(1, 2);  // behind last_tick, but nothing is open yet: shown
    clock.set(INT64_MAX);
    line(3, 4);  // the difference wraps to -1: dropped
    EXPECT_EQ(out.text(), "1>2  ");
}

std::tm local_time(int year, int month, int day, int hour, int minute, int second) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return t;
}

int stamped(FILE *out, const std::tm &t, const char *format, ...) {
    va_list args;
    va_start(args, format);
    const int written = write_stamped(out, t, format, args);
    va_end(args);
    return written;
}

TEST(LogStamped, WritesDateTimePrefixAndTheCallersText) {
    struct Case {
        std::tm time;
        const char *expected;
    };
    const Case cases[] = {
        {local_time(2024, 3, 7, 9, 5, 2), "2024/03/07  9:05:02 [quorb] number of tests: 4\n"},
        {local_time(2031, 12, 31, 23, 59, 59), "2031/12/31 23:59:59 [quorb] number of tests: 4\n"},
        {local_time(987, 1, 1, 0, 0, 0), "0987/01/01  0:00:00 [quorb] number of tests: 4\n"},
    };
    for (const Case &c : cases) {
        MemoryStream out;
        EXPECT_EQ(stamped(out.file(), c.time, "number of tests: %d\n", 4), 19);
        EXPECT_EQ(out.text(), c.expected);
    }
}

TEST(LogStamped, DoesNotFlush) {
    MemoryStream out;
    (void)stamped(out.file(), local_time(2024, 1, 1, 1, 1, 1), "x");
    EXPECT_EQ(out.flushed(), "");
    EXPECT_EQ(out.text(), "2024/01/01  1:01:01 [quorb] x");
}

}  // namespace
}  // namespace quorb::test
