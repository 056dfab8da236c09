// 8.3 names of host entries, their resolution back to the host entry, their stability, and the
// old file-name parser.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "dos/dos_internal.h"
#include "dos_fixture.h"

namespace {

struct NameCase {
    const char* host;
    const char* dos;  // nullptr: not shown
};

// One directory; every file holds its own host name so a DOS name can be traced back.
const NameCase NAME_CASES[] = {
    {"README.TXT", "README.TXT"},          // valid already
    {"readme.txt", "README~1.TXT"},        // case twin of the above, later in byte order
    {"Makefile", "MAKEFILE"},              // valid once upper-cased
    {"longfilename.txt", "LONGFI~1.TXT"},  // base too long
    {"my file.tar.gz", "MYFILE~1.GZ"},     // blanks and inner dots dropped, last extension
    {"a.b.c", "AB~1.C"},                   // several dots
    {"x[1].txt", "X_1_~1.TXT"},            // forbidden characters become '_'
    {"a+b,c.dat", "A_B_C~1.DAT"},
    {"caf\xc3\xa9.txt", "CAF__~1.TXT"},  // bytes 128 and up become '_'
    {"ABC~1.TXT", "ABC~1.TXT"},          // an existing tilde name claims itself...
    {"ab c.txt", "ABC~2.TXT"},           // ...so the alias of the same base skips it
    {"x.html", "X~1.HTM"},               // extension too long
    {"trail.", "TRAIL~1"},               // a trailing dot is not the name TRAIL
    {"toolongname", "TOOLON~1"},         // no dot at all
    {".hidden", nullptr},                // dot files are not shown
    {"lfn01.dat", "LFN01.DAT"},          // valid: claims itself
    {"longprefix01.dat", "LONGPR~1.DAT"},
    {"longprefix02.dat", "LONGPR~2.DAT"},
    {"longprefix03.dat", "LONGPR~3.DAT"},
    {"longprefix04.dat", "LONGPR~4.DAT"},
    {"longprefix05.dat", "LONGPR~5.DAT"},
    {"longprefix06.dat", "LONGPR~6.DAT"},
    {"longprefix07.dat", "LONGPR~7.DAT"},
    {"longprefix08.dat", "LONGPR~8.DAT"},
    {"longprefix09.dat", "LONGPR~9.DAT"},
    {"longprefix10.dat", "LONGP~10.DAT"},  // ~10 takes one more character from the base
};

void make_name_fixture(const ScratchDir& dir, bool reversed) {
    std::vector<NameCase> cases(std::begin(NAME_CASES), std::end(NAME_CASES));
    if (reversed) std::reverse(cases.begin(), cases.end());
    for (const NameCase& c : cases) dir.write(c.host, c.host);
}

TEST(DosNames, HostNamesGetTheirShortNamesAndResolveBack) {
    ScratchDir dir;
    make_name_fixture(dir, false);
    ASSERT_EQ(dos_start(dir.path.c_str()), 0);
    std::vector<std::string> shown = names(list("*.*", 0xFF));
    std::vector<std::string> expected;
    for (const NameCase& c : NAME_CASES) {
        if (c.dos == nullptr) continue;
        expected.push_back(c.dos);
        EXPECT_EQ(read_whole(c.dos), c.host) << "DOS name " << c.dos;
        std::string lower = c.dos;
        for (char& ch : lower) ch = char(tolower(ch));
        EXPECT_EQ(read_whole(lower.c_str()), c.host) << "case-blind " << lower;
    }
    std::vector<std::string> sorted_shown = shown;
    std::sort(sorted_shown.begin(), sorted_shown.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(sorted_shown, expected);
}

TEST(DosNames, SameContentGivesSameNamesWhateverTheCreationOrder) {
    ScratchDir first;
    ScratchDir second;
    make_name_fixture(first, false);
    make_name_fixture(second, true);
    ASSERT_EQ(dos_start(first.path.c_str()), 0);
    std::vector<Listed> a = list("*.*", 0xFF);
    ASSERT_EQ(dos_start(first.path.c_str()), 0);
    EXPECT_EQ(list("*.*", 0xFF), a) << "a fresh start on the same directory";
    ASSERT_EQ(dos_start(second.path.c_str()), 0);
    EXPECT_EQ(list("*.*", 0xFF), a) << "the same names created in reverse order";
    // And the entries come in order of their 8.3 names (blank-padded 11-character form).
    std::vector<std::string> got = names(a);
    auto form = [](const std::string& n) {
        std::string base = n.substr(0, n.find('.'));
        std::string ext = n.find('.') == std::string::npos ? "" : n.substr(n.find('.') + 1);
        base.resize(8, ' ');
        ext.resize(3, ' ');
        return base + ext;
    };
    EXPECT_TRUE(std::is_sorted(got.begin(), got.end(), [&](const std::string& x, const std::string& y) {
        return form(x) < form(y);
    }));
}

TEST(DosNames, AliasesFollowTheirSiblings) {
    // Only ~N aliases may shift when siblings change; a removed sibling frees its number.
    ScratchDir dir;
    dir.write("longname1.txt", "1");
    dir.write("longname2.txt", "2");
    ASSERT_EQ(dos_start(dir.path.c_str()), 0);
    EXPECT_EQ(names(list("*.*", 0)), (std::vector<std::string>{"LONGNA~1.TXT", "LONGNA~2.TXT"}));
    ASSERT_EQ(delete_file("LONGNA~1.TXT"), 0);
    EXPECT_FALSE(dir.exists("longname1.txt"));
    EXPECT_EQ(names(list("*.*", 0)), (std::vector<std::string>{"LONGNA~1.TXT"}));
    EXPECT_EQ(read_whole("LONGNA~1.TXT"), "2");
}

// Host names that are 8.3 names once upper-cased give their 11-char form and their text in one
// pass; the text must be what dos_format_83 makes of the form, NUL-padded to its 13 bytes.
TEST(DosNames, ValidHostNamesGiveTheirFormAndText) {
    struct Case {
        const char* host;
        const char* text;  // nullptr: not a valid 8.3 name
    };
    const Case cases[] = {
        {"f0.txt", "F0.TXT"},
        {"ABCDEFGH.TXT", "ABCDEFGH.TXT"},  // full base and extension
        {"abcdefgh", "ABCDEFGH"},
        {"a.b", "A.B"},
        {"x", "X"},
        {"#$%&'()-.@^_", "#$%&'()-.@^_"},  // punctuation of 8.3 names, twelve characters
        {"abc~1.{}`", "ABC~1.{}`"},
        {"abcdefghi", nullptr},  // a ninth character of the base
        {"abcdefghi.txt", nullptr},
        {"abc.text", nullptr},  // a fourth of the extension
        {"a.b.c", nullptr},     // a second dot
        {"abc.", nullptr},      // a trailing dot
        {".abc", nullptr},      // no base
        {"", nullptr},
        {"a b", nullptr},          // a blank
        {"a+b", nullptr},          // reserved punctuation
        {"caf\xc3\xa9", nullptr},  // bytes 128 and up
        {"ab.c\x7f", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        char form[11];
        char text[13];
        std::memset(text, 'z', sizeof text);
        bool valid = dos_host_name_83(c.host, std::strlen(c.host), form, text);
        ASSERT_EQ(valid, c.text != nullptr);
        if (!valid) continue;
        char want_form[11];
        ASSERT_EQ(dos_name_to_11(c.text, std::strlen(c.text), want_form, false), 0);
        EXPECT_EQ(std::string(form, 11), std::string(want_form, 11));
        char want_text[13];
        dos_format_83(want_form, want_text);
        EXPECT_EQ(std::string(text, 13), std::string(want_text, 13));
        EXPECT_STREQ(text, c.text);
    }
}

struct ParseCase {
    const char* text;
    uint8_t drive;
    const char* name;       // 8 characters
    const char* extension;  // 3 characters
    int stop;               // offset of the returned position
};

const ParseCase PARSE_CASES[] = {
    {"  readme.txt rest", 0, "README  ", "TXT", 12},  // leading blanks skipped
    {"\t;,=+x", 0, "X       ", "   ", 6},             // the old parser's separators
    {"c:file.c", 3, "FILE    ", "C  ", 8},            // drive letter
    {"*.*", 0, "????????", "???", 3},
    {"ab*.t?", 0, "AB??????", "T? ", 6},
    {"verylongname.text", 0, "VERYLONG", "TEX", 17},  // the excess is passed over
    {"\\DOCS\\A.TXT", 0, "        ", "   ", 0},       // a path stops at the backslash
    {"C:\\DOCS", 3, "        ", "   ", 2},
    {"name|x", 0, "NAME    ", "   ", 4},
    {"a.b.c", 0, "A       ", "B  ", 3},  // the second dot ends the name
    {"", 0, "        ", "   ", 0},
    {"x\r", 0, "X       ", "   ", 1},
};

TEST(DosParseFileName, FillsTheControlBlockAndStopsAfterTheName) {
    for (const ParseCase& c : PARSE_CASES) {
        FileControlBlock fcb;
        std::memset(&fcb, 0x55, sizeof fcb);
        const char* end = parse_file_name(c.text, &fcb);
        EXPECT_EQ(fcb.drive, c.drive) << c.text;
        EXPECT_EQ(std::string(fcb.name, 8), c.name) << c.text;
        EXPECT_EQ(std::string(fcb.extension, 3), c.extension) << c.text;
        EXPECT_EQ(end - c.text, c.stop) << c.text;
    }
}

}  // namespace
