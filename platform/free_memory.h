// Giving memory the program has freed back to the system: the C library keeps freed blocks of
// every thread's heap for later use, so a large value built once and dropped would otherwise stay
// in the program's resident size for good.
#pragma once

namespace sonvella::platform {

// Returns the free pages of every heap to the system. Any thread, no lock held; it walks the
// heaps (a few milliseconds with a large one), so it follows work that freed much, not every call.
void release_free_memory();

}  // namespace sonvella::platform
