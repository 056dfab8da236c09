// Turning the FIND FILES fields into search criteria: clamped and rewritten numbers, the
// directories the PATH criterion selects, and the two name patterns.
#include "search_fixture.h"

namespace {

// One field set over the defaults, and what prepare_criteria makes of it. In `input` and
// `after` '*' stands for FILL_CHAR and '|' for a NUL.
struct CriteriaCase {
    const char* what;
    int field;
    const char* input;
    const char* after;          // the field's buffer afterwards
    int value;                  // numbers: the criterion; names: pattern_length; PATH: the result
    int lead = 0;               // names: lead_wildcards
    int exact = 0;              // names: exact
    const char* selected = "";  // PATH: the selected paths, blank-separated
    const char* message = "";   // the message line from column 4
};

const CriteriaCase cases[] = {
    {"month above its limit", 3, "13", "12", 12},
    {"day above its limit", 7, "45", "31", 31},
    {"start year above the last packed year", 5, "3000", "2107", 2107},
    {"end year above the last packed year", 8, "2108", "2107", 2107},
    {"the year 2107 itself is kept", 8, "2107", "2107", 2107},
    {"hour above its limit", 9, "99", "24", 24},
    {"minute above its limit", 10, "75", "59", 59},
    {"empty month", 6, "**", "00", 0},
    {"empty year", 5, "****", "0000", 0},
    {"digit then fill", 4, "5*", "05", 5},
    {"fill then digit", 12, "*7", "07", 7},
    {"PATH without its backslash", 2, "DOS", "DOS", 0, 0, 0, "\\DOS \\DOS\\BIN \\DOSAPPS \\OLD\\DOS"},
    {"PATH at any backslash, not inside a name", 2, "\\DOS", "\\DOS", 0, 0, 0,
     "\\DOS \\DOS\\BIN \\DOSAPPS \\OLD\\DOS"},
    {"PATH ending in a backslash", 2, "\\DOS\\", "\\DOS\\", 0, 0, 0, "\\DOS\\BIN"},
    {"empty PATH selects everything", 2, "", "", 0, 0, 0,
     "\\ \\DOS \\DOS\\BIN \\DOSAPPS \\MSDOS \\OLD \\OLD\\DOS"},
    {"PATH that no directory holds", 2, "\\XYZ", "\\XYZ", -1, 0, 0, "", "\\XYZ IS NOT A DIRECTORY"},
    {"exact name", 0, "AB/", "AB|*****", 2, 0, 1},
    {"the mark alone", 0, "/", "|*******", 0, 0, 1},
    {"text after the mark is ignored", 1, "T/X", "T|X", 1, 0, 1},
    {"leading wildcards", 0, "??X", "??X*****", 3, 2, 0},
    {"fill inside the pattern", 0, "A*B", "A*B*****", 3, 0, 0},
    {"contains-pattern", 1, "T", "T**", 1, 0, 0},
    {"empty name", 0, "", "********", 0, 0, 0},
    {"wildcards only", 0, "??", "??******", 2, 2, 0},
};

std::string raw(const char* text) {
    std::string s = with_fill(text);
    for (char& c : s) {
        if (c == '|') c = '\0';
    }
    return s;
}

std::string selected_paths() {
    std::string out;
    for (int k = 0; k < criteria.path_match_count; ++k) {
        if (!out.empty()) out += ' ';
        out += path_string(criteria.path_matches[k]);
    }
    return out;
}

TEST_F(SearchTest, FieldsBecomeCriteria) {
    for (const CriteriaCase& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        set_paths({"\\", "\\DOS", "\\DOS\\BIN", "\\DOSAPPS", "\\MSDOS", "\\OLD", "\\OLD\\DOS"});
        found_list.count = 9;
        const FieldDef& f = window_table[WIN_FIND_FILES].fields[c.field];
        set_field(f.buffer, f.length, c.input);

        int16_t rc = prepare_criteria();

        std::string expected_after = raw(c.after);
        expected_after.resize(size_t(f.length), FILL_CHAR);
        EXPECT_EQ(shown(std::string(f.buffer, size_t(f.length))), shown(expected_after));
        EXPECT_EQ(f.buffer[f.length], '\0');
        if (c.field >= FIRST_NUMBER_FIELD) {
            EXPECT_EQ(criteria.*number_members[c.field - FIRST_NUMBER_FIELD], c.value);
            EXPECT_EQ(rc, 0);
        } else if (c.field == 2) {
            EXPECT_EQ(rc, c.value);
            EXPECT_EQ(selected_paths(), c.selected);
            if (rc != 0) {
                EXPECT_EQ(found_list.count, 0);
            }
        } else {
            const NamePattern& p = criteria.name_patterns[c.field];
            EXPECT_EQ(p.pattern_length, c.value);
            EXPECT_EQ(p.lead_wildcards, c.lead);
            EXPECT_EQ(p.exact, c.exact);
        }
        std::string message = c.message[0] ? std::string(4, ' ') + c.message : "";
        EXPECT_EQ(message_line(), message);
        if (c.message[0]) {
            for (uint8_t a : screen_attrs(0, 4, 4 + int(std::strlen(c.message)) - 1)) {
                EXPECT_EQ(a, current_palette.message);
            }
        }
    }
}

// Every number field is rewritten as exactly its digits, fill characters gone, and the
// defaults come through as the ranges they stand for.
TEST_F(SearchTest, DefaultsGiveTheWholeRange) {
    ASSERT_EQ(prepare_criteria(), 0);
    const SearchCriteria& c = criteria;
    EXPECT_EQ(c.start_year, 1980);
    EXPECT_EQ(c.start_month, 1);
    EXPECT_EQ(c.start_day, 1);
    EXPECT_EQ(c.end_year, 2026);
    EXPECT_EQ(c.end_month, 6);
    EXPECT_EQ(c.end_day, 15);
    EXPECT_EQ(c.start_hour, 0);
    EXPECT_EQ(c.end_hour, 24);
    EXPECT_EQ(c.end_minute, 0);
    EXPECT_EQ(std::string(end_day_text), "15");
    EXPECT_EQ(c.path_match_count, 1);
    EXPECT_EQ(c.name_patterns[0].pattern_length, 0);
    EXPECT_EQ(c.name_patterns[1].pattern_length, 0);
}

// A stale NUL left where a mark was (a search not followed by the FIND command's restoring)
// ends the text instead of becoming a pattern character.
TEST_F(SearchTest, NameEndsAtAnEarlierNul) {
    set_field(file_name_text, 8, "AB/");
    ASSERT_EQ(prepare_criteria(), 0);
    ASSERT_EQ(criteria.name_patterns[0].exact, 1);
    ASSERT_EQ(prepare_criteria(), 0);
    EXPECT_EQ(criteria.name_patterns[0].pattern_length, 2);
    EXPECT_EQ(criteria.name_patterns[0].exact, 0);
}

}  // namespace
