// The module allocator for test and fuzz programs that compile module code directly (the
// shared quicksort, for instance) without a module around it: plain C heap, never refused.
#include "common/plugin.h"

#include <stdlib.h>

void *QnRealloc(void *block, size_t bytes) { return realloc(block, bytes == 0 ? 1 : bytes); }
void QnFree(void *block) { free(block); }
