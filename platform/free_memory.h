// Giving memory the program has freed back to the system: the C library keeps freed blocks of
// every thread's heap for later use, so a large value built once and dropped would otherwise stay
// in the program's resident size for good.
#pragma once

namespace sonvella::platform {

// Returns the free pages of every heap to the system. Any thread, no lock held; it walks the
// heaps (a few milliseconds with a large one), so it follows work that freed much, not every call.
void release_free_memory();

// From now on every block of 4 MiB or more (a rip's track audio and encoded files, a large
// listing) is mapped on its own and given back whole when freed. By default the C library raises
// that bound to the size of each large block freed, up to 32 MiB, and blocks below it then come
// from the threads' heaps, where freed ones stay resident: a rip's pieces of a few MiB each, made
// on short-lived workers, held as much again as its tracks. Called once at the program's start,
// before threads allocate; safe to call again.
void map_large_blocks_apart();

}  // namespace sonvella::platform
