// DOS paths: no path reaches outside the drive, the current directory and its host twin, and where
// dos_start puts the drive and the current directory.
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "dos_fixture.h"

namespace {

std::string host_cwd() {
    char buffer[PATH_MAX];
    return getcwd(buffer, sizeof buffer) ? std::string(buffer) : std::string();
}

// A drive inside a scratch directory, with a file beside the drive that must stay out of reach.
struct Drive {
    ScratchDir outer;
    std::string root;
    Drive() {
        root = outer.path + "/drive";
        outer.write("secret.txt", "secret");
        outer.write("drive/top.txt", "top");
        outer.write("drive/a/b/deep.txt", "deep");
    }
};

struct EscapeCase {
    const char* path;
    const char* lands;  // the current directory afterwards; nullptr: refused
};

TEST(DosPaths, NoPathLeavesTheDriveOrBreaksTheResolver) {
    Drive d;
    ASSERT_EQ(dos_start(d.root.c_str()), 0);
    const std::string long_path = "\\" + [] {
        std::string s;
        for (int i = 0; i < 40; ++i) s += "A\\..\\";
        return s;
    }();
    const EscapeCase cases[] = {
        {"..", "A"},
        {"..\\..\\..\\..", ""},
        {"\\..\\..\\", ""},
        {"C:..", "A"},
        {"c:\\..\\a", "A"},
        {"..\\..\\..\\A\\B", "A\\B"},
        {"/a/./b/", "A\\B"},
        {"\\\\A\\\\B", "A\\B"},
        {".", "A\\B"},
        {"a|b", nullptr},  // forbidden character
        {"\\A\\*", nullptr},
        {"D:\\", nullptr},
        {long_path.c_str(), nullptr},  // 201 characters, 80 components
        {"\\abcdefghijklm", nullptr},  // a component longer than any 8.3 name
        {"\\TOP.TXT", nullptr},        // a file
        {"\\A\\B\\..\\..\\..\\SECRET", nullptr},
    };
    for (const EscapeCase& c : cases) {
        ASSERT_EQ(change_directory("\\A\\B"), 0);
        int16_t rc = change_directory(c.path);
        if (c.lands == nullptr) {
            EXPECT_EQ(rc, -1) << c.path;
            EXPECT_EQ(current_dos_dir(), "A\\B") << c.path;
        } else {
            EXPECT_EQ(rc, 0) << c.path;
            EXPECT_EQ(current_dos_dir(), c.lands) << c.path;
        }
        int16_t code = 0;
        list((std::string(c.path) + "\\*.*").c_str(), 0xFF, &code);
        EXPECT_TRUE(code == 0 || code == DOS_PATH_NOT_FOUND) << c.path << " gave " << code;
        EXPECT_EQ(code == 0, c.lands != nullptr) << c.path;
    }
    // Files by name stay inside too: ".." at the root is the root.
    ASSERT_EQ(change_directory("\\"), 0);
    EXPECT_EQ(open_file("..\\SECRET.TXT"), -1);
    EXPECT_EQ(names(list("..\\..\\*.*", 0xFF)), (std::vector<std::string>{"A", "TOP.TXT"}));
    int16_t h = create_file("..\\..\\escape.txt");
    ASSERT_GE(h, 0);
    close_file(h);
    EXPECT_TRUE(d.outer.exists("drive/escape.txt"));
    EXPECT_FALSE(d.outer.exists("escape.txt"));
}

TEST(DosPaths, ChangeDirectoryMovesTheHostDirectoryToo) {
    Drive d;
    d.outer.mkdir("drive/dddddddd/dddddddd/dddddddd/dddddddd/dddddddd/dddddddd/dddddddd/dddddddd");
    ASSERT_EQ(dos_start(d.root.c_str()), 0);
    EXPECT_EQ(current_dos_dir(), "");
    ASSERT_EQ(change_directory("a"), 0);
    EXPECT_EQ(current_dos_dir(), "A");
    EXPECT_EQ(host_cwd(), real_path(d.root + "/a"));
    ASSERT_EQ(change_directory("C:\\a\\b"), 0);
    EXPECT_EQ(current_dos_dir(), "A\\B");
    EXPECT_EQ(host_cwd(), real_path(d.root + "/a/b"));
    char buffer[64];
    EXPECT_EQ(get_current_directory(3, buffer), 0) << "drive C: named";
    EXPECT_STREQ(buffer, "A\\B");
    EXPECT_EQ(get_current_directory(1, buffer), -1) << "there is no drive A:";
    // Refused: a missing directory, a file, an empty path; nothing moves.
    for (const char* bad : {"\\A\\NOSUCH", "\\TOP.TXT", "", "C:"}) {
        EXPECT_EQ(change_directory(bad), -1) << bad;
        EXPECT_EQ(current_dos_dir(), "A\\B") << bad;
        EXPECT_EQ(host_cwd(), real_path(d.root + "/a/b")) << bad;
    }
    // A current directory longer than 63 characters does not fit the caller's 64-byte buffer.
    EXPECT_EQ(change_directory("\\DDDDDDDD\\DDDDDDDD\\DDDDDDDD\\DDDDDDDD\\DDDDDDDD\\DDDDDDDD\\DDDDDDDD"), 0);
    EXPECT_EQ(current_dos_dir().size(), 62u);
    EXPECT_EQ(change_directory("DDDDDDDD"), -1);
    EXPECT_EQ(current_dos_dir().size(), 62u);
    ASSERT_EQ(change_directory("\\"), 0);
    EXPECT_EQ(current_dos_dir(), "");
    EXPECT_EQ(host_cwd(), real_path(d.root));
}

// Runs dos_start_named(named), the program's start (dos_start(nullptr) when `named` is null),
// from `cwd` with DELVEX_DRIVE set to `drive` (or unset), restoring both.
int start_from(const std::string& cwd, const char* drive, std::string* message = nullptr,
               const char* named = nullptr) {
    std::string before = host_cwd();
    const char* old = getenv("DELVEX_DRIVE");
    std::string saved = old ? old : "";
    if (drive)
        setenv("DELVEX_DRIVE", drive, 1);
    else
        unsetenv("DELVEX_DRIVE");
    EXPECT_EQ(chdir(cwd.c_str()), 0) << cwd;
    testing::internal::CaptureStderr();
    int rc = named ? dos_start_named(named) : dos_start(nullptr);
    std::string err = testing::internal::GetCapturedStderr();
    if (message) *message = err;
    if (old)
        setenv("DELVEX_DRIVE", saved.c_str(), 1);
    else
        unsetenv("DELVEX_DRIVE");
    return rc;
}

TEST(DosStart, TheProgramTakesItsDriveFromTheEnvironmentOrTheWorkingDirectory) {
    Drive d;
    d.outer.mkdir("drive/Long Directory");
    d.outer.mkdir("drive/.hidden");
    std::string message;
    EXPECT_EQ(start_from(d.root + "/a/b", d.root.c_str()), 0);
    EXPECT_EQ(current_dos_dir(), "A\\B");
    EXPECT_EQ(open_file("deep.txt") >= 0, true) << "relative names start in A\\B";
    EXPECT_EQ(start_from(d.root + "/Long Directory", d.root.c_str()), 0);
    EXPECT_EQ(current_dos_dir(), "LONGDI~1");
    EXPECT_EQ(start_from(d.root + "/a", nullptr), 0) << "no DELVEX_DRIVE: the working directory is the root";
    EXPECT_EQ(current_dos_dir(), "");
    EXPECT_EQ(names(list("*.*", 0xFF)), (std::vector<std::string>{"B"}));
    EXPECT_EQ(start_from(d.root + "/a", ""), 0) << "an empty DELVEX_DRIVE counts as unset";
    EXPECT_EQ(names(list("*.*", 0xFF)), (std::vector<std::string>{"B"}));
    // Refused with a message: outside the drive, hidden from DOS names, no such root.
    EXPECT_EQ(start_from(d.outer.path, d.root.c_str(), &message), -1);
    EXPECT_NE(message.find("outside the drive"), std::string::npos) << message;
    EXPECT_EQ(start_from(d.root + "/.hidden", d.root.c_str(), &message), -1);
    EXPECT_FALSE(message.empty());
    EXPECT_EQ(start_from(d.root, (d.outer.path + "/nosuch").c_str(), &message), -1);
    EXPECT_NE(message.find("nosuch"), std::string::npos) << message;
}

TEST(DosStart, ANamedDriveComesAheadOfTheEnvironment) {
    Drive d;
    std::string message;
    std::string nosuch = d.outer.path + "/nosuch";
    // Named, the drive is used though DELVEX_DRIVE names a missing directory; the working
    // directory still places the DOS current directory and must lie inside it.
    EXPECT_EQ(start_from(d.root + "/a", nosuch.c_str(), &message, d.root.c_str()), 0) << message;
    EXPECT_EQ(current_dos_dir(), "A");
    EXPECT_EQ(start_from(d.root + "/a/b", nosuch.c_str(), &message, "../.."), 0)
        << "relative to the working directory";
    EXPECT_EQ(current_dos_dir(), "A\\B");
    EXPECT_EQ(start_from(d.outer.path, nullptr, &message, d.root.c_str()), -1);
    EXPECT_NE(message.find("outside the drive"), std::string::npos) << message;
    // A missing named drive is refused by its name, not replaced by the environment's.
    EXPECT_EQ(start_from(d.root, d.root.c_str(), &message, nosuch.c_str()), -1);
    EXPECT_NE(message.find(nosuch), std::string::npos) << message;
    // An empty name names none: DELVEX_DRIVE holds again.
    EXPECT_EQ(start_from(d.root + "/a", d.root.c_str(), &message, ""), 0) << message;
    EXPECT_EQ(current_dos_dir(), "A");
}

TEST(DosStart, AnExplicitRootStartsAtTheRootAndResetsTheLayer) {
    Drive d;
    ASSERT_EQ(chdir("/"), 0);
    ASSERT_EQ(dos_start(d.root.c_str()), 0);
    EXPECT_EQ(current_dos_dir(), "");
    EXPECT_EQ(host_cwd(), real_path(d.root));
    ASSERT_EQ(change_directory("\\A"), 0);
    int16_t h = open_file("\\TOP.TXT");
    ASSERT_GE(h, 0);
    ASSERT_EQ(dos_start(d.root.c_str()), 0);
    EXPECT_EQ(current_dos_dir(), "");
    EXPECT_EQ(host_cwd(), real_path(d.root));
    char byte;
    EXPECT_EQ(read_file(h, &byte, 1), -1) << "handles of the earlier start are closed";
}

}  // namespace
