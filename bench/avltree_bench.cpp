#include "bench_support.h"

namespace qnbench {

void RegisterAvlTreeBenchmarks() {}

}  // namespace qnbench
