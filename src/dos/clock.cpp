// The clock of drive C:: today's date (or a date a test fixed), and the packing of host times
// into DOS dates and times, in local time, converting each local day once.
#include <ctime>

#include "dos/dos_internal.h"

namespace {

constexpr int64_t DAY_SECONDS = 86400;

int64_t day_number(int64_t t) {
    return t >= 0 ? t / DAY_SECONDS : -((-t + DAY_SECONDS - 1) / DAY_SECONDS);
}

uint16_t pack_clock(int hour, int minute, int second) {
    return uint16_t((hour << 11) | (minute << 5) | (second / 2));
}

// Packs through the host's local-time conversion. Returns false for a time outside 1980..2107
// (clamped) or one the conversion cannot give.
bool pack_local(time_t t, uint16_t* date, uint16_t* time, struct tm* tm) {
    if (localtime_r(&t, tm) == nullptr || tm->tm_year + 1900 < 1980) {
        *date = (1 << 5) | 1;  // 1980-01-01 00:00:00
        *time = 0;
        return false;
    }
    if (tm->tm_year + 1900 > 2107) {
        *date = uint16_t((127 << 9) | (12 << 5) | 31);  // 2107-12-31 23:59:58
        *time = pack_clock(23, 59, 58);
        return false;
    }
    *date = uint16_t(((tm->tm_year + 1900 - 1980) << 9) | ((tm->tm_mon + 1) << 5) | tm->tm_mday);
    int seconds = tm->tm_sec > 59 ? 59 : tm->tm_sec;  // a leap second reads as 58
    *time = pack_clock(tm->tm_hour, tm->tm_min, seconds);
    return true;
}

bool same_day(const struct tm& a, const struct tm& b) {
    return a.tm_year == b.tm_year && a.tm_mon == b.tm_mon && a.tm_mday == b.tm_mday;
}

// The entries of one directory mostly share a few days, so each day is converted once and
// remembered. A day is
// remembered only when its midnight reads 00:00:00 and its last second 23:59:59 of the same
// date: then the UTC offset is the same at both ends and the day is 86,400 seconds long, so no
// change of daylight saving time (nor a leap second) falls inside it and every second in it is
// midnight plus its distance. Days with a change are converted one time at a time.
__attribute__((noinline)) void pack_time_by_day(time_t t, uint16_t* date, uint16_t* time) {
    int64_t day = day_number(int64_t(t));
    // The local day holding t began less than a day before it, so it is filed under t's host
    // day or the one before.
    for (int64_t d = day; d >= day - 1; --d) {
        const LocalDay& c = dos.local_days[uint64_t(d) % LOCAL_DAY_SLOTS];
        int64_t into = int64_t(t) - c.start;
        if (c.known && into >= 0 && into < DAY_SECONDS) {
            int s = int(into);
            *date = c.date;
            *time = pack_clock(s / 3600, s / 60 % 60, s % 60);
            dos.last_packed = {true, int64_t(t), *date, *time};
            return;
        }
    }
    struct tm tm;
    if (!pack_local(t, date, time, &tm)) return;
    time_t start = time_t(int64_t(t) - (tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec));
    time_t last = time_t(int64_t(start) + DAY_SECONDS - 1);
    struct tm at_start;
    struct tm at_last;
    if (localtime_r(&start, &at_start) == nullptr || localtime_r(&last, &at_last) == nullptr) return;
    if (!same_day(at_start, tm) || !same_day(at_last, tm) || at_start.tm_hour != 0 || at_start.tm_min != 0 ||
        at_start.tm_sec != 0 || at_last.tm_hour != 23 || at_last.tm_min != 59 || at_last.tm_sec != 59)
        return;
    LocalDay& slot = dos.local_days[uint64_t(day_number(int64_t(start))) % LOCAL_DAY_SLOTS];
    slot.known = true;
    slot.start = int64_t(start);
    slot.date = *date;
}

}  // namespace

void dos_pack_time(time_t t, uint16_t* date, uint16_t* time) {
    // Entries written together share their second: the last time packed from a remembered day
    // is kept as it came out, and the next of the same second needs no arithmetic.
    if (dos.last_packed.known && dos.last_packed.t == int64_t(t)) {
        *date = dos.last_packed.date;
        *time = dos.last_packed.time;
        return;
    }
    pack_time_by_day(t, date, time);
}

void get_date(int16_t* year, int16_t* month, int16_t* day) {
    if (dos_seams.fixed_year != 0) {
        *year = dos_seams.fixed_year;
        *month = dos_seams.fixed_month;
        *day = dos_seams.fixed_day;
        return;
    }
    time_t now = dos_host.now();
    struct tm tm = {};
    if (localtime_r(&now, &tm) == nullptr) {
        tm.tm_year = 80;  // a clock the host cannot convert reads as 1980-01-01
        tm.tm_mday = 1;
    }
    *year = int16_t(tm.tm_year + 1900);
    *month = int16_t(tm.tm_mon + 1);
    *day = int16_t(tm.tm_mday);
}

void dos_fix_date(int16_t year, int16_t month, int16_t day) {
    dos_seams.fixed_year = year;
    dos_seams.fixed_month = month;
    dos_seams.fixed_day = day;
}
