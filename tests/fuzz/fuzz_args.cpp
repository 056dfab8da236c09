// Fuzzes the command line through the parser and, for `delvex find`, on through the search from
// the shell over the real index of the seed tree. The first input byte, when odd, cuts index.dir
// to (byte >> 1) records for this run; the rest are the arguments, NUL-separated. Checked: a
// refused line gets one line naming it; a search ends with 0, 1 or 2, with one clean line on
// stderr for 2 and none otherwise, one host path below the drive per match, and 2 whenever
// index.dir is shorter than path.dir says.
#include <cstring>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "dos/host.h"
#include "fuzz_support.h"
#include "index/index.h"
#include "search/search.h"
#include "shell/shell.h"

namespace {

std::string out_bytes;
std::string err_bytes;

ssize_t capture_write(int fd, const void* buffer, size_t count) {
    if (fd != 1 && fd != 2) return dos_host_default.write(fd, buffer, count);
    (fd == 1 ? out_bytes : err_bytes).append(static_cast<const char*>(buffer), count);
    return ssize_t(count);
}

// True when `text` is one line: "delvex: ", no control byte, a newline at its end only.
bool one_clean_line(const std::string& text) {
    if (text.size() < 10 || text.compare(0, 8, "delvex: ") != 0 || text.back() != '\n') return false;
    for (size_t i = 0; i + 1 < text.size(); ++i)
        if (uint8_t(text[i]) < 32 || text[i] == 127) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string root = fuzz_scratch_root() + "/tree";
    static std::string index_image;
    if (index_image.empty()) {
        fuzz_mkdir(root);
        if (fuzz_build_seed_tree(root) != 0) fuzz_fail("rebuild_index of the seed tree", root);
        index_image = fuzz_read_file(root + "/index.dir");
    }
    fuzz_reset_program_state();
    if (dos_start(root.c_str()) != 0) fuzz_fail("dos_start", root);

    const size_t records = index_image.size() / sizeof(IndexRecord);
    const size_t keep = size > 0 && (data[0] & 1) ? size_t(data[0] >> 1) : records;
    const bool cut = keep < records;
    if (cut) fuzz_write_file(root + "/index.dir", index_image.data(), keep * sizeof(IndexRecord));

    std::vector<std::string> args{"delvex"};
    for (size_t at = 1, k = 1; k <= size; ++k)
        if (k == size || data[k] == 0) {
            args.emplace_back(reinterpret_cast<const char*>(data) + at, k - at);
            at = k + 1;
        }
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);

    CommandLine line;
    const int rc = parse_command_line(int(argv.size()) - 1, argv.data(), &line);
    FUZZ_CHECK(rc == 0 || rc == -1, "parse_command_line gave " + std::to_string(rc));
    if (rc == -1) {
        char message[COMMAND_ERROR_SIZE];
        command_error_text(line, message);
        FUZZ_CHECK(one_clean_line(message), std::string("the refusal: ") + message);
    } else if (line.action == CommandAction::find) {
        out_bytes.clear();
        err_bytes.clear();
        dos_host.write = capture_write;
        const int status = find_from_shell(line);
        dos_host = dos_host_default;
        FUZZ_CHECK(status >= 0 && status <= 2, "status " + std::to_string(status));
        if (status == 2) {
            FUZZ_CHECK(one_clean_line(err_bytes), "stderr for status 2: " + err_bytes);
            FUZZ_CHECK(out_bytes.empty(), "hits printed with status 2");
        } else {
            FUZZ_CHECK(!cut, "a search over an index.dir shorter than path.dir says");
            FUZZ_CHECK(err_bytes.empty(), "stderr with status " + std::to_string(status) + ": " + err_bytes);
            const char end = line.find.nul_ends ? '\0' : '\n';
            size_t lines = 0;
            for (size_t at = 0; at < out_bytes.size(); ++lines) {
                size_t next = out_bytes.find(end, at);
                FUZZ_CHECK(next != std::string::npos, "a path without its end");
                FUZZ_CHECK(out_bytes.compare(at, root.size() + 1, root + "/") == 0,
                           "not a path below the drive: " + out_bytes.substr(at, next - at));
                at = next + 1;
            }
            FUZZ_CHECK(lines == scan_state.matches, "printed " + std::to_string(lines) + " paths of " +
                                                        std::to_string(scan_state.matches) + " matches");
            FUZZ_CHECK((status == 0) == (lines > 0),
                       "status " + std::to_string(status) + " with " + std::to_string(lines) + " paths");
        }
    }
    if (cut) fuzz_write_file(root + "/index.dir", index_image.data(), index_image.size());
    return 0;
}
