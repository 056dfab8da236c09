// Work over one table split into parts run at once: part 0 on the caller, the others on a few
// threads started once and kept waiting between runs, so that a run costs a wake rather than a
// thread start. Used by the searches, which split the index into ranges of records.
#pragma once

#include <cstdint>

// The most parts a run is split into.
constexpr int PARTS_MAX = 8;

// Runs part `part` of `parts`; every part of a run reads what the caller set up before it and
// writes only what belongs to its own part.
using PartRoutine = void (*)(int part, int parts);

// The parts a run is split into: the count a test asked for, else DELVEX_THREADS when it is set
// to a number, else the cores this process may run on; at most PARTS_MAX, at least 1 (1: the
// caller does everything and no thread is started).
int dos_parts_wanted();
// Runs routine(k, parts) for every k below `parts` (clamped to 1..PARTS_MAX) and returns once
// every part is done. The caller runs part 0 and every part no thread has taken yet; a thread
// that cannot be started leaves its parts to the caller. Not reentrant: one run at a time.
void dos_run_parts(int parts, PartRoutine routine);
// Tests: the parts dos_parts_wanted gives (0: the default rule above).
void dos_set_parts(int parts);
// Stops and joins the waiting threads (tests, and before a host table is swapped); the next run
// starts them again.
void dos_stop_parts();
