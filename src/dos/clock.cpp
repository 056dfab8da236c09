// The clock of drive C:: today's date (or a date a test fixed), and the packing of host times
// into DOS dates and times, in local time, converting each local date once or twice only. The
// packing keeps what it remembers in a LocalClock of the thread's own.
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

uint16_t pack_date(const struct tm& tm) {
    return uint16_t(((tm.tm_year + 1900 - 1980) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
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
    *date = pack_date(*tm);
    int seconds = tm->tm_sec > 59 ? 59 : tm->tm_sec;  // a leap second reads as 58
    *time = pack_clock(tm->tm_hour, tm->tm_min, seconds);
    return true;
}

bool in_span(LocalClock& c, int64_t x, int64_t base, uint16_t date);

// The first second of [lo, hi] in the span from `base`, given that hi is in it and that the seconds
// in it follow the seconds before it (one change of offset at most between them).
int64_t first_in_span(LocalClock& c, int64_t lo, int64_t hi, int64_t base, uint16_t date) {
    while (lo < hi) {
        int64_t mid = lo + (hi - lo) / 2;
        if (in_span(c, mid, base, date))
            hi = mid;
        else
            lo = mid + 1;
    }
    return hi;
}
// The last second of [lo, hi] in the span, given that lo is in it.
int64_t last_in_span(LocalClock& c, int64_t lo, int64_t hi, int64_t base, uint16_t date) {
    while (lo < hi) {
        int64_t mid = hi - (hi - lo) / 2;
        if (in_span(c, mid, base, date))
            lo = mid;
        else
            hi = mid - 1;
    }
    return lo;
}

// The span holding host time `x`, or null. A span is shorter than a day, and filed under the
// host day of its first second: x's host day or the one before.
const LocalSpan* span_of(const LocalClock& clock, int64_t x) {
    int64_t day = day_number(x);
    for (int64_t d = day; d >= day - 1; --d)
        for (const LocalSpan& c : clock.local_days[uint64_t(d) % LOCAL_DAY_SLOTS])
            if (c.known && x >= c.from && x <= c.to) return &c;
    return nullptr;
}

void remember(LocalClock& c, const LocalSpan& span) {
    // Into a free way, else over one of another day, else over the second.
    int64_t span_day = day_number(span.from);
    LocalSpan* ways = c.local_days[uint64_t(span_day) % LOCAL_DAY_SLOTS];
    LocalSpan* into = &ways[LOCAL_DAY_WAYS - 1];
    for (int w = LOCAL_DAY_WAYS - 1; w >= 0; --w)
        if (!ways[w].known || day_number(ways[w].from) != span_day) into = &ways[w];
    *into = span;
}

// The DosDate of the day after `date`.
uint16_t next_date(uint16_t date) {
    static const int month_days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int year = 1980 + (date >> 9);
    int month = (date >> 5) & 15;
    int day = date & 31;
    bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
    int last = month_days[(month - 1) % 12] + (month == 2 && leap ? 1 : 0);
    if (++day > last) {
        day = 1;
        if (++month > 12) {
            month = 1;
            ++year;
        }
    }
    return uint16_t(((year - 1980) << 9) | (month << 5) | day);
}

// Whether host time `x` reads, by the host's conversion, as second `second` of a day within
// 1980..2107; `date` receives that day and `offset` the UTC offset the conversion gave.
bool reads_as(LocalClock& c, int64_t x, int second, uint16_t* date, int64_t* offset) {
    time_t at = time_t(x);
    struct tm tm;
    ++c.conversions;
    if (localtime_r(&at, &tm) == nullptr || tm.tm_year + 1900 < 1980 || tm.tm_year + 1900 > 2107)
        return false;
    *date = pack_date(tm);
    *offset = tm.tm_gmtoff;
    return tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec == second;
}

// Whether second `x` reads, by the host's conversion, as `date` at second x - base of the day:
// the offset of a span from `base` still holds at x.
bool in_span(LocalClock& c, int64_t x, int64_t base, uint16_t date) {
    uint16_t got;
    int64_t offset;
    return reads_as(c, x, int(x - base), &got, &offset) && got == date;
}

// The whole local date that begins at host time `m`, when it does: confirmed by its midnight
// and its last second reading as such on one date, or, beside a date already remembered whole,
// by the one of them away from it reading as such on the date before or after that one. Either
// way two seconds a day apart read a day apart, so the offset is the same at both; and as no zone
// changes its offset twice within a day, it is the same all through. False when `m` is no such
// midnight (a guess at the offset that was wrong, or a day with a change); `seen` then receives
// the offset the first conversion gave (0 when it gave none).
bool whole_day_from(LocalClock& c, int64_t m, LocalSpan* out, int64_t* seen) {
    const LocalSpan* before = span_of(c, m - 1);
    const LocalSpan* after = span_of(c, m + DAY_SECONDS);
    uint16_t date;
    *seen = 0;
    if (before != nullptr && before->to == m - 1 && before->base == m - DAY_SECONDS) {
        if (!reads_as(c, m + DAY_SECONDS - 1, DAY_SECONDS - 1, &date, seen) ||
            date != next_date(before->date))
            return false;
    } else if (after != nullptr && after->from == m + DAY_SECONDS && after->base == after->from) {
        if (!reads_as(c, m, 0, &date, seen) || next_date(date) != after->date) return false;
    } else {
        uint16_t last;
        int64_t at_last;
        if (!reads_as(c, m, 0, &date, seen) ||
            !reads_as(c, m + DAY_SECONDS - 1, DAY_SECONDS - 1, &last, &at_last) || last != date)
            return false;
    }
    *out = {true, m, m + DAY_SECONDS - 1, m, date};
    return true;
}

void pack_in(LocalClock& clock, const LocalSpan& c, time_t t, uint16_t* date, uint16_t* time) {
    int s = int(int64_t(t) - c.base);
    *date = c.date;
    *time = pack_clock(s / 3600, s / 60 % 60, s % 60);
    clock.last_packed = {true, int64_t(t), *date, *time};
}

// The entries of one directory mostly share a few days, and a tree's days come in runs, so
// each local date is converted once or twice and remembered as a span. A time on a date not yet
// remembered is first taken to lie at the UTC offset of the last date found: the date from the
// midnight that offset gives is tried whole (whole_day_from), and once more at the offset that
// try met, when it met another. When that fails, the time itself is
// converted, and the date's midnight and last second at its offset: when both read as such on
// its date, the span is the whole day; otherwise the day's change of daylight saving time lies
// between them, and the end of the span on that side is found by halving (some seventeen
// conversions, once for each side of a change). Every time in a remembered span is packed by
// its distance from the span's base, exactly as the host's conversion gives it.
__attribute__((noinline)) void pack_time_by_day(LocalClock& c, time_t t, uint16_t* date, uint16_t* time) {
    if (const LocalSpan* known = span_of(c, int64_t(t))) {
        pack_in(c, *known, t, date, time);
        return;
    }
    LocalSpan span;
    // A wrong guess still tells the offset at the midnight it tried: the next try takes that one
    // (a tree's dates lie on both sides of the changes of many years).
    int64_t offset = c.last_offset;
    for (int attempt = 0; attempt < 2 && c.offset_known; ++attempt) {
        int64_t into = (int64_t(t) + offset) % DAY_SECONDS;
        if (into < 0) into += DAY_SECONDS;
        int64_t seen = 0;
        if (whole_day_from(c, int64_t(t) - into, &span, &seen)) {
            c.last_offset = offset;
            remember(c, span);
            pack_in(c, span, t, date, time);
            return;
        }
        if (seen == 0 || seen == offset) break;
        offset = seen;
    }
    struct tm tm;
    ++c.conversions;
    if (!pack_local(t, date, time, &tm) || tm.tm_sec > 59) return;  // a leap second is packed alone
    int64_t base = int64_t(t) - (tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec);
    c.offset_known = true;
    c.last_offset = tm.tm_gmtoff;
    span.known = true;
    span.base = base;
    span.date = *date;
    span.from = in_span(c, base, base, *date) ? base : first_in_span(c, base + 1, int64_t(t), base, *date);
    span.to = in_span(c, base + DAY_SECONDS - 1, base, *date)
                  ? base + DAY_SECONDS - 1
                  : last_in_span(c, int64_t(t), base + DAY_SECONDS - 2, base, *date);
    remember(c, span);
}

}  // namespace

void dos_pack_time_in(LocalClock& c, time_t t, uint16_t* date, uint16_t* time) {
    // Entries written together share their second: the last time packed from a remembered day
    // is kept as it came out, and the next of the same second needs no arithmetic.
    if (c.last_packed.known && c.last_packed.t == int64_t(t)) {
        *date = c.last_packed.date;
        *time = c.last_packed.time;
        return;
    }
    pack_time_by_day(c, t, date, time);
}

void dos_pack_time(time_t t, uint16_t* date, uint16_t* time) {
    dos_pack_time_in(dos.local, t, date, time);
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
