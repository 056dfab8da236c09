// The bytes of one paint: attribute sequences merged, padding marks dropped, and what has
// been gathered sent whole, through a pipe standing in for the terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "bios/paint_output.h"
#include "pipe_bytes.h"

namespace {

// What reaches the other end of a pipe when `strings` go in as terminal strings, in turn.
std::string sent(std::initializer_list<const char*> strings) {
    int ends[2];
    EXPECT_EQ(pipe(ends), 0);
    reset_paint_output(ends[1]);
    for (const char* s : strings) put_paint_string(s);
    send_paint_output();
    close(ends[1]);
    return read_pipe_to_end(ends[0]);
}

TEST(PaintOutputTest, AttributeSequencesMergeAndPaddingIsDropped) {
    struct Case {
        const char* what;
        std::initializer_list<const char*> in;
        const char* out;
    } const cases[] = {
        {"foreground then background", {"\033[38;5;248m", "\033[48;5;16m"}, "\033[38;5;248;48;5;16m"},
        {"a reset before colours", {"\033(B\033[m", "\033[37m", "\033[40m"}, "\033(B\033[0;37;40m"},
        {"a reset after colours", {"\033[31m", "\033[m"}, "\033[31;0m"},
        {"direct colour with colons", {"\033[38:2::1:2:3m", "\033[1m"}, "\033[38:2::1:2:3;1m"},
        {"a motion in between", {"\033[31m", "\033[2;3H", "\033[41m"}, "\033[31m\033[2;3H\033[41m"},
        {"not an attribute sequence", {"\033[5X", "\033[31m"}, "\033[5X\033[31m"},
        {"padding marks", {"\033[H$<5>\033[2J$<2*/>", "$<x>"}, "\033[H\033[2J$<x>"},
        {"no string", {nullptr, "\033[1m"}, "\033[1m"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(sent(c.in), c.out);
    }
}

TEST(PaintOutputTest, TextEndsAMergeAndEverythingLeavesInOneWrite) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    reset_paint_output(ends[1]);
    paint_out.writes = 0;
    put_paint_string("\033[31m");
    put_paint_text("ab", 2);
    put_paint_string("\033[41m");
    send_paint_output();
    EXPECT_EQ(paint_out.writes, 1);
    close(ends[1]);
    EXPECT_EQ(read_pipe_to_end(ends[0]), "\033[31mab\033[41m");
}

// A paint larger than the buffer leaves in more than one write, whole and in order, a
// sequence merged across the boundary included.
TEST(PaintOutputTest, AFullBufferIsSentWithoutSplittingASequence) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    std::string expected;
    std::string received;
    ASSERT_GE(fcntl(ends[1], F_SETPIPE_SZ, 4 * PAINT_OUTPUT_BYTES),
              2 * PAINT_OUTPUT_BYTES);  // room for it all
    reset_paint_output(ends[1]);
    paint_out.writes = 0;
    // Fill to just short of the end, then an attribute sequence the next one would merge into.
    const std::string filler(PAINT_OUTPUT_BYTES - 8, 'x');
    put_paint_text(filler.data(), static_cast<int>(filler.size()));
    put_paint_string("\033[31m");
    put_paint_string("\033[48;5;130m");
    expected = filler + "\033[31;48;5;130m";
    send_paint_output();
    close(ends[1]);
    received = read_pipe_to_end(ends[0]);
    EXPECT_EQ(paint_out.writes, 2);
    EXPECT_EQ(received, expected);
}

}  // namespace
