#include "bench_support.h"

namespace qnbench {

void RegisterKeyedBenchmarks() {}

}  // namespace qnbench
