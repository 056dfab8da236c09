// Stand-ins for the four window handlers, so the real window table can be linked into a test
// without the handler libraries: each run is logged, and each window returns the results
// queued for it in turn (0 once its queue is empty).
#pragma once

#include <deque>
#include <vector>

#include "console/console.h"

struct FakeHandlers {
    std::vector<int> runs;                      // window index of every handler run, in order
    std::deque<KeyCode> results[WINDOW_COUNT];  // what the next runs of each window return
    void reset() { *this = FakeHandlers{}; }
};
extern FakeHandlers fake_handlers;
