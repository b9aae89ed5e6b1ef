#include "bench_support.h"

namespace qnbench {

void RegisterQueueStackBenchmarks() {}

}  // namespace qnbench
