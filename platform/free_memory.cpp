/*
 * Tunes glibc's heap; setting the mmap threshold also stops its automatic growth.
 */
#include "platform/free_memory.h"

#include <malloc.h>

namespace sonvella::platform {

void release_free_memory() { ::malloc_trim(0); }

void map_large_blocks_apart() { (void)::mallopt(M_MMAP_THRESHOLD, 4 << 20); }

}  // namespace sonvella::platform
