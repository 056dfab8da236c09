// The fake window handlers named by the window table in the form and shell tests.
#include "fake_handlers.h"

#include "config/config.h"
#include "found/found.h"
#include "search/search.h"
#include "viewers/viewers.h"

FakeHandlers fake_handlers;

namespace {

KeyCode run_fake(int window) {
    fake_handlers.runs.push_back(window);
    auto& queue = fake_handlers.results[window];
    if (queue.empty()) return 0;
    KeyCode result = queue.front();
    queue.pop_front();
    return result;
}

}  // namespace

KeyCode find_files_handler() {
    return run_fake(0);
}
KeyCode found_files_handler() {
    return run_fake(1);
}
KeyCode selected_file_handler() {
    return run_fake(2);
}
KeyCode configuration_handler() {
    return run_fake(3);
}
