#include "bench_support.h"

namespace qnbench {

void RegisterObjectSetBenchmarks() {}

}  // namespace qnbench
