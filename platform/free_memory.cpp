#include "platform/free_memory.h"

#include <malloc.h>

namespace sonvella::platform {

void release_free_memory() { ::malloc_trim(0); }

}  // namespace sonvella::platform
