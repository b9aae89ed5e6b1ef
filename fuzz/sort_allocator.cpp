// The allocator the shared quicksort asks for when the keyed target runs it on its model
// (outside any module): plain C heap, never refused.
#include "plugin.h"

#include <stdlib.h>

void *QnRealloc(void *block, size_t bytes) { return realloc(block, bytes == 0 ? 1 : bytes); }
void QnFree(void *block) { free(block); }
