#include "bench_support.h"

namespace qnbench {

void RegisterBitArrayBenchmarks() {}

}  // namespace qnbench
