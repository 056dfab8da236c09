// Reading host directories into name tables: case twins named by byte order whatever order the
// host lists them in, packed stamps against the host's own local-time conversion on the days
// daylight saving time changes (and the conversions that takes), and directories larger than the
// tables' working size, the one used last kept while small ones come and go.
#include <fcntl.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "dos/dos_internal.h"
#include "dos/host.h"
#include "dos_fixture.h"

namespace {

TEST(DosListing, CaseTwinsAreNamedInByteOrderWhateverOrderTheHostListsThem) {
    // Sixteen sets of three twins: the host lists a directory in its own order (a hash on most
    // file systems), so in some sets a later twin in byte order is read first. In every set the
    // first in byte order keeps the plain name and the others take ~1 and ~2 in byte order.
    ScratchDir dir;
    std::vector<std::string> hosts;
    for (int k = 0; k < 16; ++k) {
        std::string base = "tw" + std::string(1, char('a' + k));
        std::string upper = base;
        for (char& c : upper) c = char(toupper(c));
        // Byte order: "TWA.TXT" < "Twa.txt" < "twa.txt".
        for (const std::string& h :
             {base + ".txt", upper + ".TXT", std::string("T") + base.substr(1) + ".txt"}) {
            dir.write(h, h);
            hosts.push_back(h);
        }
    }
    ASSERT_EQ(dos_start(dir.path.c_str()), 0);
    for (int k = 0; k < 16; ++k) {
        std::string upper = "TW" + std::string(1, char('A' + k));
        std::string lower = "tw" + std::string(1, char('a' + k));
        std::string mixed = "Tw" + std::string(1, char('a' + k));
        EXPECT_EQ(read_whole((upper + ".TXT").c_str()), upper + ".TXT");
        EXPECT_EQ(read_whole((upper + "~1.TXT").c_str()), mixed + ".txt");
        EXPECT_EQ(read_whole((upper + "~2.TXT").c_str()), lower + ".txt");
    }
    EXPECT_EQ(list("*.*", 0xFF).size(), hosts.size());
}

// Packs a time the slow, obvious way: the host's local-time conversion of that very second.
void reference_pack(time_t t, uint16_t* date, uint16_t* time) {
    struct tm tm;
    ASSERT_NE(localtime_r(&t, &tm), nullptr);
    ASSERT_GE(tm.tm_year + 1900, 1980);
    *date = uint16_t(((tm.tm_year + 1900 - 1980) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
    *time = uint16_t((tm.tm_hour << 11) | (tm.tm_min << 5) | (std::min(tm.tm_sec, 59) / 2));
}

// Packs `t` and compares it with reference_pack; a mismatch is a failure, counted in
// `mismatches` so that a walk can stop after a few.
void expect_packed_as_the_host(time_t t, int* mismatches, const std::string& where = "") {
    uint16_t date = 0, time = 0, want_date = 0, want_time = 0;
    dos_pack_time(t, &date, &time);
    reference_pack(t, &want_date, &want_time);
    if (date == want_date && time == want_time) return;
    ++*mismatches;
    ADD_FAILURE() << where << "at " << t << ": " << date << "/" << time << ", want " << want_date << "/"
                  << want_time;
}

// Sets TZ for one test and puts the old value back.
struct ZoneScope {
    std::string old;
    bool had;
    explicit ZoneScope(const char* zone) {
        const char* o = getenv("TZ");
        had = o != nullptr;
        if (had) old = o;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~ZoneScope() {
        if (had)
            setenv("TZ", old.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
};

TEST(DosListing, PackedStampsFollowTheLocalClockAcrossDaylightSavingChanges) {
    // Zones as rules, so no time-zone files are needed: two northern and one southern zone with
    // daylight saving time, a half-hour offset and UTC. Each is walked second by odd second through
    // the weeks around its changes, so remembered days are used both before and after a change.
    const char* zones[] = {"CET-1CEST,M3.5.0,M10.5.0/3", "EST5EDT,M3.2.0,M11.1.0",
                           "NZST-12NZDT,M9.5.0,M4.1.0/3", "IST-5:30", "UTC0"};
    // 2021-03-08 and 2021-09-20, 00:00 UTC: ten days before the spring changes of the northern
    // zones, and around the southern zone's September change; then the autumn weeks.
    const time_t starts[] = {1615161600, 1632096000, 1635120000, 1617235200};
    ScratchDir dir;
    for (const char* zone : zones) {
        ZoneScope scope(zone);
        ASSERT_EQ(dos_start(dir.path.c_str()), 0);  // a fresh layer: nothing remembered from another zone
        int mismatches = 0;
        for (time_t start : starts) {
            for (time_t t = start; t < start + 21 * 86400 && mismatches < 5; t += 997) {
                expect_packed_as_the_host(t, &mismatches, std::string(zone) + " ");
            }
        }
        // Going back to an early day after later ones, and the clamps, still read right.
        uint16_t date = 0, time = 0, want_date = 0, want_time = 0;
        dos_pack_time(starts[0] + 3600, &date, &time);
        reference_pack(starts[0] + 3600, &want_date, &want_time);
        EXPECT_EQ(date, want_date) << zone;
        EXPECT_EQ(time, want_time) << zone;
        dos_pack_time(0, &date, &time);
        EXPECT_EQ(date, (1 << 5) | 1) << zone;
        EXPECT_EQ(time, 0) << zone;
    }
}

TEST(DosListing, EverySecondOfTheDaysOfAChangePacksAsTheLocalClockReadsIt) {
    // The days daylight saving time begins and ends in a northern and a southern zone, walked
    // second by second over the two days around each (every local date the change touches, in
    // either zone), forward and then in a scattered order from a fresh start: every stamp is the
    // host conversion's, and the conversions stay a few per local date, not one per time packed.
    struct ChangeDays {
        const char* zone;
        time_t around[2];  // noon UTC of the days of its two changes in 2021
    };
    const ChangeDays cases[] = {
        {"CET-1CEST,M3.5.0,M10.5.0/3", {1616932800, 1635681600}},   // 28 March, 31 October
        {"NZST-12NZDT,M9.5.0,M4.1.0/3", {1617537600, 1632657600}},  // 4 April, 26 September
    };
    ScratchDir dir;
    for (const ChangeDays& c : cases) {
        ZoneScope scope(c.zone);
        for (time_t around : c.around) {
            SCOPED_TRACE(std::string(c.zone) + " around " + std::to_string(around));
            const time_t first = around - 86400;
            const time_t last = around + 86400;
            ASSERT_EQ(dos_start(dir.path.c_str()), 0);
            int mismatches = 0;
            for (time_t t = first; t <= last && mismatches < 5; ++t) {
                expect_packed_as_the_host(t, &mismatches);
            }
            // Two days and the edges of the ones beside them: at most four local dates, one of them
            // with a change (two spans, each found by halving).
            EXPECT_LE(dos_counters().local_conversions, 4u * 3 + 2 * 40) << "conversions, walked forward";

            ASSERT_EQ(dos_start(dir.path.c_str()), 0);
            uint64_t step = 7919;  // prime to the window's length: every second comes once
            const uint64_t span = uint64_t(last - first) + 1;
            for (uint64_t k = 0; k < span && mismatches < 5; k += 13) {
                time_t t = first + time_t(k * step % span);
                expect_packed_as_the_host(t, &mismatches, "scattered, ");
            }
            EXPECT_LE(dos_counters().local_conversions, 4u * 3 + 2 * 40) << "conversions, scattered";
        }
    }
}

TEST(DosListing, StampsTakeAConversionADayOnARunOfDaysAndTwoOnADayAlone) {
    // A year of days one after another (both changes inside it), then days nine apart, each day
    // packed at a few times of its own: every stamp as the host converts it, and the conversions
    // one a day along the run (a change costs its halving), two for a day with no neighbour.
    ScratchDir dir;
    for (const char* zone : {"CET-1CEST,M3.5.0,M10.5.0/3", "NZST-12NZDT,M9.5.0,M4.1.0/3"}) {
        SCOPED_TRACE(zone);
        ZoneScope scope(zone);
        struct Walk {
            const char* what;
            int days;
            int apart;      // days from one to the next
            uint32_t most;  // conversions allowed
        };
        const Walk walks[] = {{"a year, day after day", 365, 1, 365 + 2 * 40},
                              {"days nine apart", 60, 9, 2 * 60 + 3 * 40}};
        for (const Walk& w : walks) {
            SCOPED_TRACE(w.what);
            ASSERT_EQ(dos_start(dir.path.c_str()), 0);
            const time_t first = 1609459200;  // 2021-01-01 00:00 UTC
            int mismatches = 0;
            for (int d = 0; d < w.days && mismatches < 5; ++d) {
                for (int k = 0; k < 3; ++k) {
                    time_t t = first + time_t(d) * w.apart * 86400 + (k * 30011 + d * 7919) % 86400;
                    expect_packed_as_the_host(t, &mismatches);
                }
            }
            EXPECT_LE(dos_counters().local_conversions, w.most);
        }
    }
}

TEST(DosListing, ADirectoryLargerThanTheWorkingSizeIsListedWhole) {
    // 17,000 entries: more than the tables in use are kept to, so the others are given up while it
    // is read, and it grows on alone. Small directories read before and after stay right.
    ScratchDir dir;
    dir.write("a/one.txt", "a1");
    dir.write("b/two.txt", "b2");
    dir.mkdir("big");
    constexpr int BIG = 17000;
    for (int i = 0; i < BIG; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "f%05d", i);
        int fd = open((dir.path + "/big/" + name).c_str(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0) << name;
        close(fd);
    }
    ASSERT_EQ(dos_start(dir.path.c_str()), 0);
    EXPECT_EQ(names(list("\\A\\*.*", 0)), std::vector<std::string>{"ONE.TXT"});
    std::vector<std::string> big = names(list("\\BIG\\*.*", 0));
    ASSERT_EQ(big.size(), size_t(BIG));
    EXPECT_EQ(big.front(), "F00000");
    EXPECT_EQ(big.back(), "F16999");
    EXPECT_TRUE(std::is_sorted(big.begin(), big.end()));
    EXPECT_EQ(names(list("\\B\\*.*", 0)), std::vector<std::string>{"TWO.TXT"});
    EXPECT_EQ(read_whole("\\A\\ONE.TXT"), "a1");
    FindResult area{};
    set_transfer_area(&area);
    EXPECT_EQ(find_first("\\BIG\\F16998", 0), 0);
}

TEST(DosListing, TheLargeTableUsedLastIsKeptWhileSmallOnesComeAndGo) {
    // A working size of 16 entries and BIG of 200: listing the small directories after it (which
    // want the working size back) leaves BIG's table, so listing BIG again reads nothing and gives
    // what its first listing gave. Once a second large directory is listed, the first one's table
    // may go, but every listing stays whole.
    ScratchDir dir;
    for (int i = 0; i < 12; ++i) dir.write("a" + std::to_string(i % 3) + "/f" + std::to_string(i), "s");
    for (int i = 0; i < 200; ++i) dir.write("big/File " + std::to_string(i) + ".text", std::to_string(i));
    for (int i = 0; i < 150; ++i) dir.write("huge/h" + std::to_string(i), "h");
    for (const char* d : {"a0", "a1", "a2", "big", "huge", "."}) dir.set_time(d, 2001, 1, 1);
    ASSERT_EQ(dos_start(dir.path.c_str()), 0);
    dos_set_working_size(16);
    dos_set_read_ahead(1);  // the walk reads every directory itself: each read shows in its count
    const std::vector<Listed> big = list("\\BIG\\*.*", 0xFF);
    ASSERT_EQ(big.size(), 2u + 200);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        for (const char* d : {"\\A0\\*.*", "\\A1\\*.*", "\\A2\\*.*"})
            EXPECT_EQ(list(d, 0xFF).size(), 6u) << d;
        const DosCounters before = dos_counters();
        EXPECT_EQ(list("\\BIG\\*.*", 0xFF), big);
        EXPECT_EQ(dos_counters().directory_reads, before.directory_reads);
    }
    EXPECT_EQ(list("\\HUGE\\*.*", 0xFF).size(), 2u + 150);
    EXPECT_EQ(list("\\A0\\*.*", 0xFF).size(), 6u);
    EXPECT_EQ(list("\\BIG\\*.*", 0xFF), big);
    EXPECT_EQ(read_whole("\\BIG\\FILE19~1.TEX"), "19");
    dos_set_working_size(0);
    dos_set_read_ahead(0);
}

}  // namespace
