/*
 * Asks the processor on first use which vector widths it runs and keeps the answers in
 * function-local statics, initialized once even under concurrent calls.
 */
#include "gaplimit/gaps/isa.h"

namespace gaplimit::gaps {

bool detail::runs(Isa isa) {
  static const bool avx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  static const bool avx512 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") != 0;
  }();
  switch (isa) {
    case Isa::avx512:
      return avx512;
    case Isa::avx2:
      return avx2;
    case Isa::baseline:
      break;
  }
  return true;
}

Isa best_isa() {
  // The widest is tested first: a processor with AVX-512F normally reports AVX2 too, so the other
  // order would stop at avx2.
  static const Isa best = detail::runs(Isa::avx512) ? Isa::avx512
                          : detail::runs(Isa::avx2) ? Isa::avx2
                                                    : Isa::baseline;
  return best;
}

const char* isa_name(Isa isa) {
  switch (isa) {
    case Isa::avx512:
      return "avx512";
    case Isa::avx2:
      return "avx2";
    case Isa::baseline:
      break;
  }
  return "baseline";
}

}  // namespace gaplimit::gaps
