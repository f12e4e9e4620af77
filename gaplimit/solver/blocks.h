#pragma once
// The two blocks that carry a case from UpperLim to fup and give a caller the
// details of the last result. Members keep the interface's names and order;
// arrays are indexed from 0 except fmin, where fmin[j - 1] is fmin(j).
#include <array>
#include <cstddef>
#include <cstdint>

namespace gaplimit::solver {

inline constexpr std::int64_t kMaxEvents = 149999;
// Slots 0..150000 of f, FCcopy and FBcopy: positions 0..N+1 for N up to 149999.
inline constexpr std::size_t kSlots = 150001;

struct FupCom {
  std::array<double, kSlots> f;  // f(m), m = 0..N
  std::int64_t N;
  double CL;
  std::int64_t Ifmin;
  double mucut;
  std::int64_t ncalls;
  std::int64_t status;
  std::array<double, kSlots> FCcopy;  // FC(0..N+1) when a background is given
  std::array<double, kSlots> FBcopy;  // FB(0..N+1) when a background is given
  double muB;
  std::array<double, 7> fmin;
  std::array<double, 10> Cvals;
  std::int64_t mmax;
};

struct UpperLimCom {
  // Event indices i and i + mmax + 1 bounding the chosen interval (0 is the
  // lower end 0, N + 1 the upper end 1).
  std::array<std::int64_t, 2> Endpoints;
  // The first two further roots less muB, when the low-mu scan finds two or more.
  std::array<double, 2> ExtraRoots;
};

}  // namespace gaplimit::solver
