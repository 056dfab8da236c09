// A start of the drive after work on another one: the layer's state record holds what a fresh
// record holds (but for what the start itself sets), however much of it the work before used.
#include <gtest/gtest.h>

#include <cstddef>
#include <memory>

#include "dos/dos_internal.h"
#include "dos_fixture.h"

namespace {

TEST(DosDriveStart, AStartAfterWorkOnAnotherDriveKeepsNothingOfIt) {
    ScratchDir first;
    first.write("A/B/C.TXT", "c");
    first.write("lower/name.txt", "n");
    for (int k = 0; k < 40; ++k) first.write("many/file" + std::to_string(k) + ".txt", "m");
    ScratchDir second;
    second.write("ONE.TXT", "1");

    // Work that leaves something in most parts of the record: name tables and listings, a
    // look-up by whole path through a directory in small letters, a file written and deleted,
    // a file left open, the counters, the last failure.
    ASSERT_EQ(dos_start(first.path.c_str()), 0);
    EXPECT_FALSE(list("*.*", 0xFF).empty());
    EXPECT_EQ(read_whole("A\\B\\C.TXT"), "c");
    EXPECT_EQ(read_whole("MANY\\FILE7.TXT"), "m");
    char host[4096];
    EXPECT_EQ(get_host_path("\\LOWER\\NAME.TXT", host, sizeof host), 0);
    const int16_t written = create_file("NEW.TXT");
    ASSERT_GE(written, 0);
    EXPECT_EQ(write_file(written, "new", 3), 3);
    EXPECT_EQ(close_file(written), 0);
    EXPECT_EQ(delete_file("NEW.TXT"), 0);
    EXPECT_GE(open_file("A\\B\\C.TXT"), 0);
    EXPECT_LT(open_file("NOSUCH.TXT"), 0);

    ASSERT_EQ(dos_start(second.path.c_str()), 0);
    // A fresh record with what the start sets taken from the one it made.
    auto fresh = std::make_unique<DosState>();
    fresh->root_fd = dos.root_fd;
    fresh->root_device = dos.root_device;
    fresh->root_inode = dos.root_inode;
    std::memcpy(fresh->root_host, dos.root_host, sizeof dos.root_host);
    fresh->racy_ns = dos.racy_ns;
    const unsigned char* now = reinterpret_cast<const unsigned char*>(&dos);
    const unsigned char* want = reinterpret_cast<const unsigned char*>(fresh.get());
    size_t differ = 0;
    while (differ < sizeof dos && now[differ] == want[differ]) ++differ;
    EXPECT_EQ(differ, sizeof dos) << "the record differs from a fresh one at byte " << differ << " of "
                                  << sizeof dos;
    EXPECT_EQ(read_whole("ONE.TXT"), "1");
}

}  // namespace
