#pragma once
// The vector widths of the gap kernels and the one place that asks the
// processor which of them it runs. A kernel is written once, as a template
// over the vector type (lanes::Vec2, Vec4, Vec8 in vector_lanes.h) marked
// GAPLIMIT_KERNEL, so that it is always inlined into the entry function of
// each width, which carries that width's target (none for the baseline,
// GAPLIMIT_TARGET_AVX2, GAPLIMIT_TARGET_AVX512); pick() chooses the entry of
// an Isa, and best_isa() is the widest this processor (and its operating
// system) runs.
namespace gaplimit::gaps {

// The vector widths: two doubles (SSE2, the baseline of the target), four
// (AVX2, without FMA) or eight (AVX-512F).
enum class Isa { baseline, avx2, avx512 };
// The widest that this processor runs, found once.
Isa best_isa();
const char* isa_name(Isa isa);

namespace detail {
// Whether this processor runs isa.
bool runs(Isa isa);
}  // namespace detail

// Of three entries (functions or tables of them), one per width, the one for isa.
template <class T>
constexpr const T& pick(Isa isa, const T& baseline, const T& avx2, const T& avx512) {
  switch (isa) {
    case Isa::avx512:
      return avx512;
    case Isa::avx2:
      return avx2;
    case Isa::baseline:
      break;
  }
  return baseline;
}

}  // namespace gaplimit::gaps

// Always inlined, so that the kernel takes the target of the entry that calls it.
#define GAPLIMIT_KERNEL __attribute__((always_inline)) inline
// The targets of the wider entries.
#define GAPLIMIT_TARGET_AVX2 __attribute__((target("avx2")))
#define GAPLIMIT_TARGET_AVX512 __attribute__((target("avx512f")))
