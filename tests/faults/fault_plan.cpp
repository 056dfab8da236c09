// The fault plan over dos_host: each routine classifies its call, records it, asks the plan
// whether this one fails, and otherwise hands it to the real host routine. One lock guards the
// plan's state: the walk's read-ahead threads call these routines too.
#include "fault_plan.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>

#include <map>
#include <mutex>
#include <utility>

#include "dos/host.h"

namespace {

struct Injector {
    FaultPlan plan;
    std::function<void(const FaultOp&)> before;
    uint32_t counted = 0;
    std::vector<FaultOp> trace;
    std::map<int, std::string> open_names;  // descriptor -> host name, for the writes
};
Injector injector;
// Recursive: a test's `before` step may itself work on the disk through these routines.
std::recursive_mutex injector_lock;

// Records the operation; true when the plan makes it fail (errno is set then).
bool fails(FaultKind kind, const char* name) {
    std::lock_guard<std::recursive_mutex> hold(injector_lock);
    bool fail = false;
    if ((injector.plan.kinds & kind) &&
        (injector.plan.name.empty() || injector.plan.name == (name ? name : ""))) {
        uint32_t n = ++injector.counted;
        const FaultPlan& p = injector.plan;
        fail = p.nth != 0 && n >= p.nth && (p.times == 0 || n < p.nth + p.times);
    }
    FaultOp op{kind, name ? name : "", fail};
    if (injector.before) injector.before(op);
    injector.trace.push_back(op);
    if (fail) errno = injector.plan.error;
    return fail;
}

int faulty_open_at(int dir_fd, const char* name, int flags, mode_t mode) {
    const bool for_writing = (flags & O_ACCMODE) != O_RDONLY || (flags & (O_CREAT | O_TRUNC));
    if (for_writing && fails(FAULT_CREATE, name)) return -1;
    if (!for_writing && (flags & O_DIRECTORY) && fails(FAULT_DIR_OPEN, name)) return -1;
    int fd = dos_host_default.open_at(dir_fd, name, flags, mode);
    if (fd >= 0) {
        std::lock_guard<std::recursive_mutex> hold(injector_lock);
        injector.open_names[fd] = name;
    }
    return fd;
}

// The host name a descriptor was opened with ("?" when the plan did not see it opened).
std::string name_of(int fd) {
    std::lock_guard<std::recursive_mutex> hold(injector_lock);
    auto it = injector.open_names.find(fd);
    return it == injector.open_names.end() ? "?" : it->second;
}

ssize_t faulty_write(int fd, const void* buffer, size_t count) {
    if (fails(FAULT_WRITE, name_of(fd).c_str())) return -1;
    return dos_host_default.write(fd, buffer, count);
}

ssize_t faulty_read_dir(int fd, void* buffer, size_t count) {
    if (fails(FAULT_DIR_READ, name_of(fd).c_str())) return -1;
    return dos_host_default.read_dir(fd, buffer, count);
}

int faulty_stat_at(int dir_fd, const char* name, struct stat* st, int flags) {
    if (fails(FAULT_STAT, name)) return -1;
    return dos_host_default.stat_at(dir_fd, name, st, flags);
}

int faulty_rename_at(int old_dir, const char* old_name, int new_dir, const char* new_name) {
    if (fails(FAULT_RENAME, old_name)) return -1;
    return dos_host_default.rename_at(old_dir, old_name, new_dir, new_name);
}

int faulty_unlink_at(int dir_fd, const char* name, int flags) {
    if (fails(FAULT_DELETE, name)) return -1;
    return dos_host_default.unlink_at(dir_fd, name, flags);
}

int faulty_data_sync(int fd) {
    if (fails(FAULT_SYNC, name_of(fd).c_str())) return -1;
    return dos_host_default.data_sync(fd);
}

int faulty_sync(int fd) {
    if (fails(FAULT_SYNC, FAULT_DIRECTORY)) return -1;
    return dos_host_default.sync(fd);
}

int faulty_lock(int fd, int operation) {
    // Only a lock taken counts: letting one go is nothing another program can refuse.
    if ((operation & LOCK_UN) == 0 && fails(FAULT_LOCK, FAULT_DIRECTORY)) return -1;
    return dos_host_default.lock(fd, operation);
}

}  // namespace

const char* fault_kind_name(FaultKind kind) {
    switch (kind) {
        case FAULT_CREATE:
            return "create";
        case FAULT_WRITE:
            return "write";
        case FAULT_RENAME:
            return "rename";
        case FAULT_DELETE:
            return "delete";
        case FAULT_DIR_READ:
            return "directory read";
        case FAULT_STAT:
            return "stat";
        case FAULT_SYNC:
            return "sync";
        case FAULT_LOCK:
            return "lock";
        case FAULT_DIR_OPEN:
            return "directory open";
    }
    return "?";
}

FaultScope::FaultScope(const FaultPlan& plan, std::function<void(const FaultOp&)> before) {
    dos_quiesce_read_ahead();
    std::lock_guard<std::recursive_mutex> hold(injector_lock);
    injector = Injector{};
    injector.plan = plan;
    injector.before = std::move(before);
    dos_host = dos_host_default;
    dos_host.open_at = faulty_open_at;
    dos_host.write = faulty_write;
    dos_host.rename_at = faulty_rename_at;
    dos_host.unlink_at = faulty_unlink_at;
    dos_host.read_dir = faulty_read_dir;
    dos_host.stat_at = faulty_stat_at;
    dos_host.data_sync = faulty_data_sync;
    dos_host.sync = faulty_sync;
    dos_host.lock = faulty_lock;
}

FaultScope::~FaultScope() {
    dos_quiesce_read_ahead();
    std::lock_guard<std::recursive_mutex> hold(injector_lock);
    dos_host = dos_host_default;
    injector.before = nullptr;
    injector.open_names.clear();
}

std::vector<FaultOp> fault_trace() {
    std::lock_guard<std::recursive_mutex> hold(injector_lock);
    return injector.trace;
}
