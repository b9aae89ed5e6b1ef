#include "bench_support.h"

namespace qnbench {

void RegisterTokenizerBenchmarks() {}

}  // namespace qnbench
