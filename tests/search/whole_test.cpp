// The whole-tree index against a model: trees of random and extreme shapes (wide, deeper than 64
// levels and 260 characters, long host names, more than 65,535 entries and directories) rebuilt
// in whole-tree mode; the extended files must hold exactly what an independent breadth-first walk
// of the host tree finds, and every search must find exactly what the same walk and a plain match
// find, in index order. Also: the classic pair byte for byte the same with and without whole-tree
// mode, no report of the classic limits in whole-tree mode, the entry cap.
#include <algorithm>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <set>

#include "dos/host.h"
#include "index/whole.h"
#include "search_fixture.h"

namespace {

namespace fs = std::filesystem;

std::string upper(std::string s) {
    for (char& c : s) c = char(toupper(uint8_t(c)));
    return s;
}

// The 11-char form of an 8.3 name, the order of a directory's entries.
std::string form_of(const std::string& name) {
    size_t dot = name.find('.');
    std::string base = name.substr(0, dot);
    std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
    base.resize(8, ' ');
    ext.resize(3, ' ');
    return base + ext;
}

// The model's 8.3 names: the trees use valid 8.3 names in small letters and, as long host names,
// "longname_K.text" (K 1..9), which are LONGNA~N.TEX in the byte order of their host names.
std::string dos_name_of(const std::string& host, const std::vector<std::string>& siblings) {
    if (host.rfind("longname_", 0) != 0) return upper(host);
    std::vector<std::string> longs;
    for (const std::string& s : siblings)
        if (s.rfind("longname_", 0) == 0) longs.push_back(s);
    std::sort(longs.begin(), longs.end());
    size_t n = size_t(std::find(longs.begin(), longs.end(), host) - longs.begin()) + 1;
    return "LONGNA~" + std::to_string(n) + ".TEX";
}

// One entry as the model walk finds it.
struct ModelEntry {
    std::string dir;  // its directory's DOS path
    std::string name;
    bool directory;
    bool operator==(const ModelEntry&) const = default;
};
std::ostream& operator<<(std::ostream& out, const ModelEntry& e) {
    return out << e.dir << "|" << e.name << (e.directory ? "/" : "");
}

std::string join(const std::string& dir, const std::string& name) {
    return dir == "\\" ? "\\" + name : dir + "\\" + name;
}

const std::set<std::string> OWN = {"index.dir",    "path.dir",    "oldidx.dir",   "oldpath.dir",
                                   "path.new",     "whole.dir",   "wholeidx.dir", "wholedir.dir",
                                   "wholeidx.new", "wholedir.new"};

// Breadth first from the root, each directory's entries in 8.3 order; the program's own files in
// the root (the working directory) left out.
std::vector<ModelEntry> model_walk(const std::string& root, const std::string& start = "\\") {
    std::vector<ModelEntry> out;
    std::deque<std::pair<fs::path, std::string>> queue{{fs::path(root), start}};
    while (!queue.empty()) {
        auto [host, dos] = queue.front();
        queue.pop_front();
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(host)) {
            std::string n = e.path().filename().string();
            if (n[0] == '.') continue;
            if (dos == "\\" && OWN.count(n)) continue;
            names.push_back(n);
        }
        std::vector<std::pair<std::string, std::string>> named;  // form, host
        for (const std::string& n : names) named.push_back({form_of(dos_name_of(n, names)), n});
        std::sort(named.begin(), named.end());
        for (const auto& [form, n] : named) {
            bool is_dir = fs::is_directory(host / n);
            std::string name = dos_name_of(n, names);
            out.push_back({dos, name, is_dir});
            if (is_dir) queue.push_back({host / n, join(dos, name)});
        }
    }
    return out;
}

std::string read_file_at(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A scratch drive for the largest trees, in memory (/dev/shm) where the host has it, so that
// making and removing 66,000 directories takes a second rather than the disk's journal's time.
struct MemoryDir {
    std::string path;
    MemoryDir() {
        std::string base = fs::is_directory("/dev/shm") ? "/dev/shm" : fs::temp_directory_path().string();
        std::string tmpl = base + "/delvex-test-XXXXXX";
        if (!mkdtemp(tmpl.data())) tmpl = (fs::temp_directory_path() / "delvex-test-XXXXXX").string();
        if (tmpl.find("XXXXXX") != std::string::npos && !mkdtemp(tmpl.data()))
            throw std::runtime_error("mkdtemp");
        path = tmpl;
    }
    ~MemoryDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

// The extended files as the test reads them itself: the directory table's paths and the records.
std::vector<ModelEntry> read_whole_files(const std::string& root) {
    std::string dirs = read_file_at(root + "/wholedir.dir");
    std::string records = read_file_at(root + "/wholeidx.dir");
    EXPECT_GE(dirs.size(), 80u);
    EXPECT_GE(records.size(), 80u);
    if (dirs.size() < 80 || records.size() < 80) return {};
    EXPECT_EQ(dirs.substr(0, 8), "DLVXWDIR");
    EXPECT_EQ(records.substr(0, 8), "DLVXWIDX");
    uint32_t count;
    uint32_t record_count;
    std::memcpy(&count, dirs.data() + 16, 4);
    std::memcpy(&record_count, dirs.data() + 20, 4);
    EXPECT_EQ(dirs.size(), 80 + 16 * size_t(count));
    EXPECT_EQ(records.size(), 80 + 32 * size_t(record_count));
    std::vector<std::string> paths(count);
    std::string start(dirs.data() + 29, strnlen(dirs.data() + 29, 41));
    for (uint32_t d = 0; d < count; ++d) {
        uint32_t parent;
        std::memcpy(&parent, dirs.data() + 80 + 16 * d, 4);
        std::string name(dirs.data() + 84 + 16 * d, strnlen(dirs.data() + 84 + 16 * d, 12));
        paths[d] = d == 0 ? start : join(paths.at(parent), name);
    }
    std::vector<ModelEntry> out;
    for (uint32_t i = 0; i < record_count && 80 + 32 * size_t(i + 1) <= records.size(); ++i) {
        IndexRecord r;
        std::memcpy(&r, records.data() + 80 + 32 * size_t(i), 32);
        uint32_t d;
        std::memcpy(&d, r.reserved, 4);
        EXPECT_EQ(r.path_index, d < 0xFFFF ? d : 0xFFFF);
        out.push_back(
            {paths.at(d), std::string(r.name, strnlen(r.name, 13)), (r.attribute & ATTR_DIRECTORY) != 0});
    }
    return out;
}

// Random trees: directories to `depth` levels with up to `fanout` subdirectories and `files`
// files each, some of them with long host names.
void random_tree(const ScratchDir& dir, std::mt19937& rng, int depth, int fanout, int files) {
    std::deque<std::pair<std::string, int>> queue{{"", 0}};
    int made = 0;
    while (!queue.empty() && made < 3000) {
        auto [rel, level] = queue.front();
        queue.pop_front();
        int nf = int(rng() % uint32_t(files + 1));
        for (int f = 0; f < nf; ++f) {
            bool long_name = rng() % 6 == 0;
            std::string n = long_name ? "longname_" + std::to_string(1 + f % 9) + ".text"
                                      : "f" + std::to_string(rng() % 50) + (rng() % 2 ? ".txt" : "");
            dir.write(rel + n, std::string(rng() % 5, 'x'));
            ++made;
        }
        if (level == depth) continue;
        int nd = int(rng() % uint32_t(fanout + 1));
        for (int k = 0; k < nd; ++k) {
            std::string n = rng() % 5 == 0 ? "longname_" + std::to_string(1 + k % 9) + ".text"
                                           : "d" + std::to_string(rng() % 40);
            if (fs::exists(dir.path + "/" + rel + n)) continue;
            dir.mkdir(rel + n);
            queue.push_back({rel + n + "/", level + 1});
            ++made;
        }
    }
}

class WholeTreeTest : public SearchTest {
  public:
    void SetUp() override {
        SearchTest::SetUp();
        // Every date the files of the trees carry.
        set_field(end_year_text, 4, "2107");
        set_field(end_month_text, 2, "12");
        set_field(end_day_text, 2, "31");
    }

    void rebuild_whole() {
        ASSERT_EQ(set_whole_tree_mode(true), 0);
        ASSERT_EQ(rebuild_index(), 0) << message_line();
    }

    // Runs a search with FILE NAME `name`, extension `ext` and PATH `path` and checks it against
    // the model's files filtered by the same rules, in the same order.
    void check_search(const std::vector<ModelEntry>& model, const std::string& name, const std::string& ext,
                      const std::string& path) {
        SCOPED_TRACE("search " + name + "." + ext + " in " + path);
        set_field(file_name_text, 8, name);
        set_field(extension_text, 3, ext);
        set_field(search_path_text, 40, path);
        search_index();
        std::string criterion = path.empty() || path[0] != '\\' ? "\\" + path : path;
        std::vector<ModelEntry> expected;
        for (const ModelEntry& e : model) {
            if (e.directory) continue;
            bool in_path = false;
            for (size_t k = 0; k + criterion.size() <= e.dir.size() && !in_path; ++k)
                in_path = e.dir[k] == '\\' && e.dir.compare(k, criterion.size(), criterion) == 0;
            size_t dot = e.name.find('.');
            std::string base = e.name.substr(0, dot);
            bool fits = base.find(name) != std::string::npos;
            if (!ext.empty())
                fits =
                    fits && dot != std::string::npos && e.name.substr(dot + 1).find(ext) != std::string::npos;
            if (in_path && fits) expected.push_back(e);
        }
        if (expected.empty() && model.size() > 0) {
            // The criterion may select directories that hold no hit: the count is 0 either way.
            EXPECT_EQ(found_list.count, 0);
            return;
        }
        ASSERT_TRUE(whole_state.found_whole) << message_line();
        EXPECT_EQ(whole_state.found_total, expected.size());
        EXPECT_EQ(found_list.count, std::min<size_t>(expected.size(), 0xFFFF));
        std::vector<ModelEntry> got;
        static char full[1 << 16];
        for (size_t i = 0; i < expected.size() && i < FOUND_MAX; ++i) {
            const IndexRecord& r = found_list.records[i];
            whole_path_tail(whole_directory_of(r), full, sizeof full);
            got.push_back({full, std::string(r.name, strnlen(r.name, 13)), false});
        }
        expected.resize(std::min<size_t>(expected.size(), FOUND_MAX));
        EXPECT_EQ(got, expected);
    }

    // The whole-tree rebuild of the tree in `dir` against the model, and searches for names,
    // extensions and directories the model holds.
    void check_tree(std::mt19937& rng, const std::string& root) {
        settle();
        rebuild_whole();
        EXPECT_FALSE(index_state.left_out) << index_state.left_out_message;
        std::vector<ModelEntry> model = model_walk(root);
        std::vector<ModelEntry> stored = read_whole_files(root);
        ASSERT_EQ(stored.size(), model.size());
        EXPECT_TRUE(stored == model);
        for (size_t i = 0; i < model.size() && i < stored.size(); ++i)
            if (!(stored[i] == model[i])) {
                ADD_FAILURE() << "first difference at " << i << ": " << stored[i] << " / " << model[i];
                break;
            }
        check_search(model, "", "", "\\");
        check_search(model, "F1", "", "\\");
        check_search(model, "", "TEX", "");
        // A criterion from a deep directory: its last levels, from one of its backslashes.
        std::vector<std::string> dirs;
        for (const ModelEntry& e : model)
            if (e.directory) dirs.push_back(join(e.dir, e.name));
        for (int k = 0; k < 3 && !dirs.empty(); ++k) {
            const std::string& d = dirs[rng() % dirs.size()];
            std::vector<size_t> slashes;
            for (size_t i = 0; i < d.size(); ++i)
                if (d[i] == '\\') slashes.push_back(i);
            size_t from = slashes[rng() % slashes.size()];
            check_search(model, "", "", d.substr(from, 40));
        }
        check_search(model, "", "", "\\NOSUCH");
    }
};

TEST_F(WholeTreeTest, RandomShapesMatchTheModel) {
    for (uint32_t seed : {1u, 2u, 3u, 4u, 5u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        for (const auto& e : fs::directory_iterator(dir.path)) fs::remove_all(e.path());
        random_tree(dir, rng, 3 + int(seed % 4), 4 + int(seed % 3), 6);
        check_tree(rng, dir.path);
    }
}

// A starting path below the root: the paths begin with it, and the rest of the root (a random
// tree, the program's own files) lies outside the tree indexed.
TEST_F(WholeTreeTest, StartingPathBelowTheRootMatchesTheModel) {
    dir.mkdir("sub");
    std::string rel = "sub/";
    for (int i = 0; i < 70; ++i) rel += "d" + std::to_string(i % 10) + "/";
    dir.write(rel + "f1.txt", "x");
    std::mt19937 shape(5);
    random_tree(dir, shape, 3, 4, 5);
    settle();
    set_paths({"\\SUB"});
    rebuild_whole();
    std::vector<ModelEntry> model = model_walk(dir.path + "/sub", "\\SUB");
    EXPECT_EQ(read_whole_files(dir.path), model);
    check_search(model, "F1", "", "\\SUB\\D0\\D1");
    check_search(model, "", "", "\\D9\\D0\\D1\\D2\\D3\\D4\\D5\\D6\\D7\\D8\\D9\\");
    check_search(model, "", "", "\\");
}

TEST_F(WholeTreeTest, DeepLongAndAliasedPathsMatchTheModel) {
    // 90 levels of short names (360 characters), then 30 of long host names (13 characters each
    // as LONGNA~1.TEX), a file on every level.
    std::string rel;
    for (int i = 0; i < 90; ++i) {
        rel += "d" + std::to_string(i % 10) + "/";
        dir.write(rel + "f" + std::to_string(i) + ".txt", "x");
    }
    for (int i = 0; i < 30; ++i) {
        rel += "longname_" + std::to_string(1 + i % 3) + ".text/";
        dir.write(rel + "longname_9.text", "yy");
        dir.write(rel + "f1.dat", "z");
    }
    std::mt19937 rng(7);
    check_tree(rng, dir.path);
    // The deepest file is handed to a viewer as its host path.
    check_search(model_walk(dir.path), "LONGNA", "TEX", "\\LONGNA~1.TEX\\LONGNA~1.TEX\\LONGNA~1.TEX");
    ASSERT_GT(found_list.count, 0);
    const IndexRecord& last = found_list.records[std::min<int>(found_list.count, FOUND_MAX) - 1];
    static char host[1 << 17];
    ASSERT_EQ(whole_hit_host_path(last, host, sizeof host), 0);
    EXPECT_EQ(std::string(host), fs::canonical(dir.path).string() + "/" + rel + "longname_9.text");
}

TEST_F(WholeTreeTest, MoreEntriesAndDirectoriesThanTheClassicFilesCount) {
    // 258 directories of 255 each: 66,048 directories, as many entries.
    MemoryDir big;
    for (int i = 0; i < 258; ++i) {
        std::string top = big.path + "/t" + std::to_string(i);
        fs::create_directory(top);
        for (int k = 0; k < 255; ++k) fs::create_directory(top + "/s" + std::to_string(k));
    }
    std::ofstream(big.path + "/t7/s9/f1.txt") << "1";
    SetUp();
    ASSERT_EQ(dos_start(big.path.c_str()), 0);
    std::mt19937 rng(11);
    check_tree(rng, big.path);
    EXPECT_GT(whole_state.directory_count, 65535u);
    EXPECT_GT(whole_state.record_count, 65535u);
}

// The classic pair of a rebuild in whole-tree mode is byte for byte that of a classic rebuild, for
// a tree that fits the classic files and for trees that do not (too deep, too many paths).
TEST_F(WholeTreeTest, ClassicPairIsTheSameWithAndWithoutWholeTreeMode) {
    struct Case {
        const char* name;
        std::function<void(const ScratchDir&)> make;
    };
    const Case cases[] = {
        {"fits",
         [](const ScratchDir& d) {
             d.write("a/b/f.txt", "1");
             d.write("g.txt", "22");
         }},
        {"too deep",
         [](const ScratchDir& d) {
             std::string rel;
             for (int i = 0; i < 20; ++i) rel += "level" + std::to_string(i) + "/";
             d.write(rel + "f.txt", "1");
         }},
        {"too many paths",
         [](const ScratchDir& d) {
             for (int i = 0; i < 700; ++i) d.write("dir" + std::to_string(i) + "/f", "x");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& e : fs::directory_iterator(dir.path)) fs::remove_all(e.path());
        c.make(dir);
        settle();
        set_paths({"\\"});
        ASSERT_EQ(set_whole_tree_mode(false), 0);
        ASSERT_EQ(rebuild_index(), 0);
        const std::string classic_index = dir.read("index.dir");
        const std::string classic_path = dir.read("path.dir");
        rebuild_whole();
        EXPECT_TRUE(dir.exists("wholeidx.dir"));
        EXPECT_TRUE(dir.read("index.dir") == classic_index);
        EXPECT_TRUE(dir.read("path.dir") == classic_path);
        // A rebuild in whole-tree mode that left nothing out reports nothing, whatever the
        // classic files could not hold.
        EXPECT_FALSE(index_state.left_out) << index_state.left_out_message;
        clear_rebuild_message();
        EXPECT_EQ(message_line(), "");
    }
}

// What the classic limits leave out is reported in classic mode (the tree is beyond them) but
// not in whole-tree mode; the extended index's own cap is reported, and holds the first entries.
TEST_F(WholeTreeTest, OnlyTheExtendedCapIsReportedInWholeTreeMode) {
    std::string rel;
    for (int i = 0; i < 12; ++i) rel += "level" + std::to_string(i) + "/";
    dir.write(rel + "f.txt", "1");
    settle();
    ASSERT_EQ(rebuild_index(), 0);
    EXPECT_TRUE(index_state.left_out);
    EXPECT_EQ(std::string(index_state.left_out_message).rfind("PATH NAME IS TOO LONG ", 0), 0u);

    rebuild_whole();
    EXPECT_FALSE(index_state.left_out) << index_state.left_out_message;

    whole_state.record_limit = 5;
    ASSERT_EQ(rebuild_index(), 0);
    EXPECT_TRUE(index_state.left_out);
    EXPECT_STREQ(index_state.left_out_message, "INDEX FULL AT 5 ENTRIES");
    std::vector<ModelEntry> model = model_walk(dir.path);
    model.resize(5);
    EXPECT_EQ(read_whole_files(dir.path), model);

    // Exactly at the cap, with nothing beyond it: nothing to report.
    whole_state.record_limit = uint32_t(model_walk(dir.path).size());
    ASSERT_EQ(rebuild_index(), 0);
    EXPECT_FALSE(index_state.left_out) << index_state.left_out_message;
}

// A damaged, short, foreign or mismatched extended file is found at start-up: its message, then a
// rebuild that leaves a sound pair; a search before that says so and finds nothing.
TEST_F(WholeTreeTest, DamagedExtendedFilesAreFoundAndRebuiltAtStart) {
    dir.write("a/b/f.txt", "1");
    dir.write("c/g.txt", "22");
    settle();
    rebuild_whole();
    const std::string good_dirs = dir.read("wholedir.dir");
    const std::string good_index = dir.read("wholeidx.dir");
    const std::vector<ModelEntry> model = model_walk(dir.path);
    using Damage = std::function<std::string(std::string)>;
    const std::string GONE = "<gone>";
    auto at = [](size_t offset, std::string bytes) {
        return [offset, bytes](std::string s) { return s.replace(offset, bytes.size(), bytes); };
    };
    const char* const MISSING = "Whole index missing, wait..";
    const char* const DAMAGED = "Whole index damaged, wait..";
    const char* const STALE = "Whole index out of date, wait..";
    const struct {
        const char* what;
        const char* file;
        Damage damage;
        const char* message;
    } cases[] = {
        {"directory file missing", "wholedir.dir", [&](std::string) { return GONE; }, MISSING},
        {"records file missing", "wholeidx.dir", [&](std::string) { return GONE; }, MISSING},
        {"directory file empty", "wholedir.dir", [](std::string) { return std::string(); }, DAMAGED},
        {"directory file shorter than its header", "wholedir.dir",
         [](std::string s) { return s.substr(0, 40); }, DAMAGED},
        {"directory file cut inside a directory", "wholedir.dir",
         [](std::string s) { return s.substr(0, s.size() - 8); }, DAMAGED},
        {"directory file with one directory more", "wholedir.dir",
         [](std::string s) { return s + s.substr(s.size() - 16); }, DAMAGED},
        {"foreign magic", "wholedir.dir", at(0, "NOTOURS!"), DAMAGED},
        {"another version", "wholedir.dir", at(8, std::string("\x02", 1)), DAMAGED},
        {"no directory at all", "wholedir.dir", at(16, std::string(4, '\0')), DAMAGED},
        {"a parent after its child", "wholedir.dir", at(80 + 16, std::string("\x03\0\0\0", 4)), DAMAGED},
        {"a name with a backslash", "wholedir.dir", at(80 + 16 + 4, "\\"), DAMAGED},
        {"a record count past the cap", "wholedir.dir", at(20, std::string("\xFF\xFF\xFF\x7F", 4)), DAMAGED},
        {"records file short by a record", "wholeidx.dir",
         [](std::string s) { return s.substr(0, s.size() - 32); }, DAMAGED},
        {"records file with a byte more", "wholeidx.dir", [](std::string s) { return s + "x"; }, DAMAGED},
        {"records file shorter than its header", "wholeidx.dir",
         [](std::string s) { return s.substr(0, 79); }, DAMAGED},
        {"records of another generation", "wholeidx.dir", at(12, std::string("\x7F", 1)), STALE},
        {"the files of another classic pair", "wholedir.dir", at(24, "XXXX"), STALE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        dir.write("wholedir.dir", good_dirs);
        dir.write("wholeidx.dir", good_index);
        std::string damaged = c.damage(dir.read(c.file));
        if (damaged == GONE)
            fs::remove(dir.path + "/" + c.file);
        else
            dir.write(c.file, damaged);
        ASSERT_EQ(dos_start(dir.path.c_str()), 0);
        reset_whole_state();
        EXPECT_STREQ(whole_index_problem(), c.message);

        // A search before the rebuild finds nothing and says why.
        SearchTest::SetUp();
        SetUp();
        search_index();
        EXPECT_EQ(found_list.count, 0);
        EXPECT_EQ(message_line(),
                  std::string("    ") + (c.message == STALE ? "Whole index out of date, I rebuilds it"
                                                            : "Can't read whole index file"));

        start_up();
        EXPECT_EQ(whole_state.builds, 1u);
        EXPECT_EQ(whole_index_problem(), nullptr);
        EXPECT_EQ(read_whole_files(dir.path), model);
    }
}

// A rebuild whose commit fails after the extended files are in place (the rename of path.dir
// refused, as a kill just before it would leave things): the previous classic pair comes back,
// the new extended files do not belong to it, and start-up finds that and rebuilds.
int refuse_path_commit(int old_dir, const char* old_name, int new_dir, const char* new_name) {
    if (std::strcmp(old_name, "path.new") == 0) {
        errno = EIO;
        return -1;
    }
    return dos_host_default.rename_at(old_dir, old_name, new_dir, new_name);
}

TEST_F(WholeTreeTest, ExtendedFilesOfAFailedCommitAreRebuiltAtStart) {
    dir.write("a/f.txt", "1");
    settle();
    rebuild_whole();
    const std::string classic_path = dir.read("path.dir");
    dir.write("b/new.txt", "2");
    settle();
    dos_quiesce_read_ahead();  // no worker calls through dos_host while it is swapped
    dos_host.rename_at = refuse_path_commit;
    EXPECT_EQ(rebuild_index(), -1);
    dos_quiesce_read_ahead();
    dos_host = dos_host_default;
    EXPECT_STREQ(index_state.left_out_message, "CAN'T WRITE PATH FILE: Input/output error");
    EXPECT_TRUE(dir.read("path.dir") == classic_path);  // the previous pair is back

    ASSERT_EQ(dos_start(dir.path.c_str()), 0);
    reset_whole_state();
    EXPECT_STREQ(whole_index_problem(), "Whole index out of date, wait..");
    start_up();
    EXPECT_EQ(whole_index_problem(), nullptr);
    EXPECT_EQ(read_whole_files(dir.path), model_walk(dir.path));
}

}  // namespace
