// Rebuilds over trees of many shapes (flat, deep, wide, mixed, directories around the sizes the
// drive's name tables work with, links back to an ancestor and out of the drive), each rebuilt
// three times with the previous generation present, the working directory at the root or below
// it: every rebuild's records must be exactly what an independent walk of the host tree finds,
// in breadth-first order and 8.3 order within a directory, without the program's own files in
// the working directory, and each directory read once, each entry stated once. And the files a
// rebuild writes with the directories read ahead on eight threads against those of one thread,
// byte for byte, on trees of random shapes; and a large directory changed between the rebuilds
// of one process against a fresh process.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <set>

#include "dos/host.h"
#include "index_fixture.h"

namespace {

namespace fs = std::filesystem;

// A record as the model expects it.
struct Expected {
    std::string name;
    uint8_t attribute;
    uint32_t size;
    uint16_t date;
    uint16_t time;
    uint16_t path_index;
    bool operator==(const Expected&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Expected& e) {
    return out << e.name << "@" << e.path_index << "/0x" << std::hex << int(e.attribute) << std::dec << "/"
               << e.size << "/" << e.date << "/" << e.time;
}

// The 11-char form of an 8.3 name, for ordering.
std::string form_of(const std::string& name) {
    size_t dot = name.find('.');
    std::string base = name.substr(0, dot);
    std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
    base.resize(8, ' ');
    ext.resize(3, ' ');
    return base + ext;
}

std::string upper(std::string s) {
    for (char& c : s) c = char(toupper(uint8_t(c)));
    return s;
}

// The 8.3 name the model gives a host name: the trees below use valid 8.3 names and, for
// aliases, only "longname_K.text" with K from 1 to 9, which are LONGNA~N.TEX in byte order.
std::string dos_name_of(const std::string& host, const std::vector<std::string>& siblings) {
    if (host.rfind("longname_", 0) != 0) return upper(host);
    std::vector<std::string> longs;
    for (const std::string& s : siblings)
        if (s.rfind("longname_", 0) == 0) longs.push_back(s);
    std::sort(longs.begin(), longs.end());
    size_t n = std::find(longs.begin(), longs.end(), host) - longs.begin() + 1;
    return "LONGNA~" + std::to_string(n) + ".TEX";
}

void pack(time_t t, uint16_t* date, uint16_t* time) {
    struct tm tm;
    localtime_r(&t, &tm);
    *date = uint16_t(((tm.tm_year + 1900 - 1980) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
    *time = uint16_t((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
}

// The stamp the model gives the working directory's own entry, which is not compared.
constexpr uint16_t STAMP_MOVES = 0xFFFF;
// The two index files of one rebuild, as bytes.
struct Generation {
    std::string index;
    std::string path;
};

const std::set<std::string> OWN = {"INDEX.DIR", "PATH.DIR", "OLDIDX.DIR", "OLDPATH.DIR", "PATH.NEW"};

// An independent breadth-first walk of the host tree from `root`, with the caps of the index
// left out of the trees tried: `own_dir` (host path) is the directory whose own files are left
// out.
std::vector<Expected> model_walk(const std::string& root, const std::string& own_dir, size_t* directories) {
    std::vector<Expected> out;
    struct Queued {
        std::string host;
        std::vector<std::string> ancestors;  // real paths of the directories on its DOS path
    };
    std::deque<Queued> queue{{root, {}}};
    uint16_t path_index = 0;
    *directories = 0;
    std::string own_real = fs::canonical(own_dir).string();
    for (; !queue.empty(); queue.pop_front(), ++path_index) {
        Queued q = queue.front();
        std::string real = fs::canonical(q.host).string();
        bool loop = std::find(q.ancestors.begin(), q.ancestors.end(), real) != q.ancestors.end();
        if (loop) continue;  // listed in its parent, never entered
        ++*directories;
        std::vector<std::string> hosts;
        for (const auto& e : fs::directory_iterator(q.host)) {
            std::string n = e.path().filename().string();
            struct stat st;
            if (n[0] != '.' && stat(e.path().c_str(), &st) == 0) hosts.push_back(n);
        }
        struct Entry {
            std::string form;
            Expected record;
            std::string host;
        };
        std::vector<Entry> entries;
        for (const std::string& h : hosts) {
            std::string name = dos_name_of(h, hosts);
            if (real == own_real && OWN.count(name)) continue;
            struct stat st;
            stat((q.host + "/" + h).c_str(), &st);
            Expected r{name, 0, 0, 0, 0, path_index};
            if (S_ISDIR(st.st_mode)) {
                r.attribute = ATTR_DIRECTORY;
                // The working directory's own stamp moves while the rebuild writes its files there.
                if (fs::canonical(q.host + "/" + h).string() == own_real) r.date = r.time = STAMP_MOVES;
            } else {
                r.attribute = uint8_t(ATTR_ARCHIVE | ((st.st_mode & S_IWUSR) ? 0 : ATTR_READ_ONLY));
                r.size = uint32_t(st.st_size);
            }
            if (r.date != STAMP_MOVES) pack(st.st_mtime, &r.date, &r.time);
            entries.push_back({form_of(name), r, h});
        }
        std::sort(entries.begin(), entries.end(),
                  [](const Entry& a, const Entry& b) { return a.form < b.form; });
        std::vector<std::string> ancestors = q.ancestors;
        ancestors.push_back(real);
        for (const Entry& e : entries) {
            out.push_back(e.record);
            if (e.record.attribute & ATTR_DIRECTORY) queue.push_back({q.host + "/" + e.host, ancestors});
        }
    }
    return out;
}

// The records of the index.dir in the drive's directory `below`, as the model gives them.
std::vector<Expected> records_on_disk(const ScratchDir& drive, const std::string& below) {
    std::vector<Expected> out;
    for (const IndexRecord& r : IndexTest::read_index(drive, below))
        out.push_back({r.name, r.attribute, uint32_t(r.size), r.date, r.time, r.path_index});
    return out;
}

void make_files(const std::string& at, const char* prefix, int count) {
    fs::create_directories(at);
    char name[32];
    for (int i = 0; i < count; ++i) {
        std::snprintf(name, sizeof name, "%s%04d.txt", prefix, i);
        std::ofstream(at + "/" + name) << std::string(size_t(i % 7), 'x');
    }
}

// A shape: a tree made in `root` (outside: a directory beyond the drive for links to reach),
// the working directory below the root (host path relative to it, "" for the root) and the
// working size of the name tables.
struct Shape {
    std::string what;
    std::function<void(const std::string& root, const std::string& outside)> make;
    std::string working_dir;
    uint32_t working_size;
};

struct ShapesTest : ::testing::Test {
    ScratchDir dir;
    ScratchDir outside;
    std::string saved_cwd = fs::current_path().string();

    void TearDown() override {
        fs::current_path(saved_cwd);
        unsetenv("DELVEX_DRIVE");
        dos_set_working_size(0);
        dos_set_read_ahead(0);
    }

    // Starts the drive on `dir` with the working directory `below` it, fresh tables and "\" as
    // the starting path.
    void start(const std::string& below, uint32_t working_size) {
        bios_use_headless();
        reset_console();
        setenv("DELVEX_DRIVE", dir.path.c_str(), 1);
        fs::current_path(dir.path + "/" + below);
        ASSERT_EQ(dos_start(nullptr), 0);
        dos_set_working_size(working_size);
        IndexTest::reset_tables();
        std::strcpy(path_table.path_text, "\\");
    }

    // Three rebuilds, the tree changed a little between them; each compared with the model.
    void check(const Shape& shape) {
        SCOPED_TRACE(shape.what);
        fs::remove_all(dir.path);
        fs::create_directories(dir.path);
        shape.make(dir.path, outside.path);
        fs::create_directories(dir.path + "/" + shape.working_dir);
        settle();
        start(shape.working_dir, shape.working_size);
        std::string own = dir.path + "/" + shape.working_dir;
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE("rebuild " + std::to_string(round + 1));
            if (round == 1) std::ofstream(own + "/added.txt") << "new";
            if (round == 2) fs::remove(own + "/added.txt");
            if (round > 0) settle();
            DosCounters before = dos_counters();
            ASSERT_EQ(rebuild_index(), 0) << IndexTest::message_line();
            DosCounters after = dos_counters();
            size_t directories = 0;
            std::vector<Expected> want = model_walk(dir.path, own, &directories);
            std::vector<Expected> got = records_on_disk(dir, shape.working_dir);
            for (size_t k = 0; k < got.size() && k < want.size(); ++k)
                if (want[k].date == STAMP_MOVES) got[k].date = got[k].time = STAMP_MOVES;
            EXPECT_EQ(got.size(), want.size());
            auto differ = std::mismatch(got.begin(), got.end(), want.begin(), want.end());
            if (differ.first != got.end() || differ.second != want.end()) {
                size_t at = size_t(differ.first - got.begin());
                ADD_FAILURE() << "record " << at << " is "
                              << (differ.first != got.end() ? ::testing::PrintToString(*differ.first)
                                                            : "missing")
                              << ", the tree has "
                              << (differ.second != want.end() ? ::testing::PrintToString(*differ.second)
                                                              : "nothing");
            }
            EXPECT_EQ(path_header.record_count, want.size());
            // Every directory read at most once and every entry stated at most once, but for the
            // handful of the program's own files.
            EXPECT_LE(after.directory_reads - before.directory_reads, directories);
            EXPECT_LE(after.entry_stats - before.entry_stats, want.size() + 8);
            EXPECT_FALSE(fs::exists(own + "/oldidx.dir"));
            EXPECT_FALSE(fs::exists(own + "/oldpath.dir"));
        }
    }
};

TEST_F(ShapesTest, FixedShapesAroundTheCapacities) {
    const uint32_t w = 64;  // the working size these shapes are tried with
    auto flat = [](int n) {
        return [n](const std::string& root, const std::string&) { make_files(root, "f", n); };
    };
    const Shape shapes[] = {
        {"flat root of w-1", flat(w - 1), "", w},
        {"flat root of w", flat(w), "", w},
        {"flat root of w+1", flat(w + 1), "", w},
        {"flat root of 3w/4", flat(3 * w / 4), "", w},
        {"flat root of 5w", flat(5 * w), "", w},
        {"flat root, working directory below", flat(3 * w), "sub", w},
        {"a large directory below a small root",
         [](const std::string& root, const std::string&) {
             make_files(root + "/big", "b", 300);
             make_files(root + "/small", "s", 3);
         },
         "", w},
        {"deep chain",
         [](const std::string& root, const std::string&) {
             std::string at = root;
             for (int d = 0; d < 12; ++d) {
                 at += "/d" + std::to_string(d);
                 make_files(at, "f", d % 3);
             }
         },
         "d0/d1", w},
        {"wide: 120 directories of 10",
         [](const std::string& root, const std::string&) {
             for (int d = 0; d < 120; ++d) make_files(root + "/d" + std::to_string(d), "f", 10);
         },
         "d7", w},
        {"long names and a link back to an ancestor and to a directory outside",
         [](const std::string& root, const std::string& out) {
             make_files(root + "/a", "f", 3);
             for (int k = 1; k <= 5; ++k) std::ofstream(root + "/a/longname_" + std::to_string(k) + ".text");
             fs::create_directory_symlink("..", root + "/a/up");
             fs::create_directory_symlink(".", root + "/a/self");
             make_files(out + "/ext", "e", 4);
             fs::create_directory_symlink(out + "/ext", root + "/a/ext");
             fs::create_symlink(root + "/missing", root + "/a/broken");
             std::ofstream(root + "/a/index.dir") << "not ours";
         },
         "", w},
        // The real working size, with a root that receives the index files while it is walked.
        {"flat root of 4,096", flat(4096), "", 0},
        {"flat root of 8,193", flat(8193), "", 0},
        {"8,193 files below the root",
         [](const std::string& root, const std::string&) { make_files(root + "/s", "f", 8193); }, "", 0},
    };
    for (const Shape& s : shapes) check(s);
}

TEST_F(ShapesTest, RandomShapes) {
    for (unsigned seed = 1; seed <= 12; ++seed) {
        std::mt19937 rng(seed);
        auto pick = [&](int n) { return int(rng() % unsigned(n)); };
        const int working = 16 << pick(3);  // 16, 32 or 64
        const int sizes[] = {0, 1, 2, 5, working * 3 / 4, working - 1, working, working + 1, 2 * working};
        // The plan first: directories (host paths below the root) with their file counts.
        struct Planned {
            std::string path;
            int files;
            bool link_up;
        };
        std::vector<Planned> plan = {{"", sizes[pick(9)], false}};
        int directories = 1 + pick(30);
        for (int d = 0; d < directories; ++d) {
            std::string parent = plan[size_t(pick(int(plan.size())))].path;
            if (std::count(parent.begin(), parent.end(), '/') >= 5) parent = "";
            plan.push_back({parent + "/d" + std::to_string(d), sizes[pick(9)], pick(6) == 0});
        }
        std::string cwd = plan[size_t(pick(int(plan.size())))].path;
        Shape shape{"seed " + std::to_string(seed) + ", working size " + std::to_string(working),
                    [&plan](const std::string& root, const std::string&) {
                        for (const Planned& p : plan) {
                            make_files(root + p.path, "f", p.files);
                            if (p.link_up) fs::create_directory_symlink("..", root + p.path + "/up");
                        }
                    },
                    cwd.empty() ? "" : cwd.substr(1), uint32_t(working)};
        check(shape);
    }
}

TEST_F(ShapesTest, OneThreadAndEightThreadsWriteTheSameFiles) {
    // Random trees below \T, the index files in the drive's root beside it, so that nothing the
    // rebuilds write changes the tree: rebuilt with one thread, then with eight three times (the
    // first over the tables the one-thread rebuild left cached, then from a fresh drive and again
    // over the tables it left, which are read ahead all the same), then with one again. Every
    // rebuild writes index.dir and path.dir byte for byte as the first did.
    for (unsigned seed = 1; seed <= 10; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed * 7919);
        auto pick = [&](int n) { return int(rng() % unsigned(n)); };
        const int working = seed % 3 == 0 ? 0 : 32 << pick(3);  // 0: the usual working size
        // Sizes around the listing buffers of the read-ahead (a directory larger than one is read on
        // from where the buffer filled) only in some trees, as they take long to make.
        const int sizes[] = {0, 1, 3, 17, 200, 2040, 2100, 4500};
        const int size_choices = seed % 4 == 1 ? 8 : 5;
        fs::remove_all(dir.path);
        fs::create_directories(dir.path + "/T");
        std::vector<std::string> dirs = {"/T"};
        const int count = 1 + pick(40);
        for (int d = 0; d < count; ++d) {
            std::string parent = dirs[size_t(pick(int(dirs.size())))];
            if (std::count(parent.begin(), parent.end(), '/') > 6) parent = "/T";
            dirs.push_back(parent + "/d" + std::to_string(d));
        }
        for (const std::string& d : dirs) {
            make_files(dir.path + d, "f", sizes[pick(size_choices)]);
            switch (pick(8)) {
                case 0:  // not in \T, whose parent holds the index files and so changes
                    if (d != "/T") fs::create_directory_symlink("..", dir.path + d + "/up");
                    break;
                case 1:
                    for (int k = 1; k <= 3; ++k)
                        std::ofstream(dir.path + d + "/longname_" + std::to_string(k) + ".text");
                    std::ofstream(dir.path + d + "/Twin.txt");
                    std::ofstream(dir.path + d + "/TWIN.TXT");
                    break;
                case 2:
                    make_files(outside.path + d, "e", 2);
                    fs::create_directory_symlink(outside.path + d, dir.path + d + "/out");
                    fs::create_symlink(dir.path + "/missing", dir.path + d + "/broken");
                    break;
                default:
                    break;
            }
        }
        settle();
        Generation first;
        int round = 0;
        for (int threads : {1, 8, 8, 8, 1}) {
            SCOPED_TRACE(std::to_string(threads) + " threads, rebuild " + std::to_string(round + 1));
            if (round == 0 || round == 2) start("", uint32_t(working));
            std::strcpy(path_table.path_text, "\\T");
            dos_set_read_ahead(threads);
            ASSERT_EQ(dos_read_ahead_threads(), threads);
            ASSERT_EQ(rebuild_index(), 0) << IndexTest::message_line();
            Generation now{dir.read("index.dir"), dir.read("path.dir")};
            if (round == 0) {
                first = now;
                ASSERT_GT(first.index.size(), 0u);
            } else {
                EXPECT_EQ(now.index.size(), first.index.size());
                EXPECT_TRUE(now.index == first.index) << "index.dir differs";
                EXPECT_TRUE(now.path == first.path) << "path.dir differs";
            }
            ++round;
        }
    }
}

TEST_F(ShapesTest, ALargeDirectoryChangedBetweenRebuildsOfOneProcess) {
    // A directory larger than the working size (and than a listing buffer of the read-ahead)
    // below \T, with long names that take aliases, among small ones: its table is kept between
    // the rebuilds of one process. Each change between them (a name added that takes an earlier
    // alias, so the aliases after it move; a file removed; a file rewritten with another size and
    // stamp) must show in the next rebuild exactly as a fresh process on one thread writes it.
    const int working = 64;
    fs::create_directories(dir.path + "/T");
    make_files(dir.path + "/T/big", "f", 1500);
    for (int k = 1; k <= 9; k += 2)
        std::ofstream(dir.path + "/T/big/longname_" + std::to_string(k) + ".text");
    for (int d = 0; d < 4; ++d) make_files(dir.path + "/T/s" + std::to_string(d), "s", 5);
    settle();
    auto rebuild = [&](int threads) {
        std::strcpy(path_table.path_text, "\\T");
        dos_set_read_ahead(threads);
        EXPECT_EQ(rebuild_index(), 0) << IndexTest::message_line();
        return Generation{dir.read("index.dir"), dir.read("path.dir")};
    };
    using Change = std::function<void()>;
    const std::string big = dir.path + "/T/big/";
    const Change changes[] = {
        [&] { std::ofstream(big + "longname_2.text"); },
        [&] { fs::remove(big + "f0007.txt"); },
        [&] {
            std::ofstream(big + "f0100.txt") << "longer than before";
            struct timespec times[2] = {{946684800, 0}, {946684800, 0}};
            ASSERT_EQ(utimensat(AT_FDCWD, (big + "f0100.txt").c_str(), times, 0), 0);
        },
    };
    for (int threads : {8, 1}) {
        SCOPED_TRACE(std::to_string(threads) + " threads in the process kept");
        start("", working);
        rebuild(threads);
        rebuild(threads);
        for (size_t c = 0; c < std::size(changes); ++c) {
            SCOPED_TRACE("change " + std::to_string(c));
            changes[c]();
            settle();
            const Generation kept = rebuild(threads);
            start("", working);
            const Generation fresh = rebuild(1);
            EXPECT_TRUE(kept.index == fresh.index) << "index.dir differs";
            EXPECT_TRUE(kept.path == fresh.path) << "path.dir differs";
            // Back to the process with the table kept: start it again and rebuild twice, as above.
            start("", working);
            rebuild(threads);
            rebuild(threads);
        }
    }
}

}  // namespace
