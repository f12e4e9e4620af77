/*
 * Finds the confidence level for (m, x, mu) from a table that stores, for each level, the x at
 * which it is reached. The loaders fill a ConfidenceLevelData and hand it to the
 * ConfidenceLevelTable constructor, which checks it and caches the logs of the mu grid. An
 * evaluation runs in steps: stage decides from (m, mu), finish applies the tests on x in a fixed
 * order, and fill_points and interpolate_points build and read the curve of level against x.
 * prepare does the part without x once, for repeated use; both routes end in finish, which keeps
 * their answers the same.
 */
#include "gaplimit/tables/confidence_level_table.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <span>
#include <stdexcept>
#include <string>

#include "gaplimit/numerics/incomplete_gamma.h"
#include "gaplimit/tables/indexing.h"
#include "gaplimit/textio/fixed_width_reader.h"

namespace gaplimit::tables {

using textio::FixedWidthReader;
using textio::Layout;

// The arrays get their full size here, zero-filled, because the readers write into them by index.
// A level that a block does not list therefore keeps x = 0, and its count says that it is not to
// be used.
ConfidenceLevelData::ConfidenceLevelData(ConfidenceLevelParams p)
    : params(p),
      cllev(static_cast<std::size_t>(p.max_levels)),
      mugrid(static_cast<std::size_t>(p.nm)),
      xcl(static_cast<std::size_t>((p.mt + 1) * p.max_levels * p.nm)),
      nlev(static_cast<std::size_t>((p.mt + 1) * p.nm)) {}

// Grid point 1 is mu = 1. The last one is e^4, about 54.6, for the coarse parameters and e^2.5,
// about 12.18, for the fine ones.
double ConfidenceLevelData::grid_mu(std::int64_t i) const {
  return std::exp(static_cast<double>(i - 1) / params.s);
}

namespace {

constexpr auto kMaxPoints = static_cast<std::int64_t>(kMaxConfidencePoints);

// The grid is written with five decimals (and, in the fine table, passes
// through single precision).
bool on_grid(double mu, double expected) {
  // The terms are half a unit of the fifth decimal, a little slack for binary rounding, and the
  // relative rounding error of single precision. Near mu = 54.6 the last term adds about 3.3e-6. A
  // NaN mu fails the comparison and counts as off the grid.
  const double tolerance = 0.5e-5 + 1e-12 + std::abs(expected) * 0x1p-24;
  return std::abs(mu - expected) <= tolerance;
}

// The grid has to match the formula because stage computes the cell from ln mu instead of
// searching mugrid; a shifted grid would select the wrong neighbours.
std::string check_mu(const ConfidenceLevelData& d, std::int64_t i, double mu) {
  if (!on_grid(mu, d.grid_mu(i))) {
    return "mu value " + std::to_string(i) + " departs from the grid e^((i-1)/" +
           std::to_string(static_cast<int>(d.params.s)) + ") = " + std::to_string(d.grid_mu(i));
  }
  return {};
}

// Zero is a valid count: read_blocks then expects no x values for that m, and stage sends the
// lookup to the fallback.
std::string check_count(const ConfidenceLevelData& d, std::int64_t n) {
  if (n < 0 || n > d.params.max_levels) {
    return "level count must be 0 to " + std::to_string(d.params.max_levels) + ", not " +
           std::to_string(n);
  }
  return {};
}

// x of level k; previous is the x of level k - 1 (k > 1).
std::string check_x(std::int64_t k, double x, double previous, double mu) {
  // Strict growth keeps the differences of neighbouring x, which interpolate_points divides by,
  // away from zero. Both tests are negated so that NaN is refused.
  if (k > 1 && !(x > previous)) return "x values must increase with the level";
  // This leaves the end point (mu, plim) as the last one of the list at a grid value of mu.
  if (!(x < mu)) return "x values must lie below their mu";
  return {};
}

// Reads the levels and blocks of either layout; singles selects the fine
// table's single-precision reading.
struct Layouts {
  Layout levels;
  // Must not exceed max_levels, since that many values are copied into cllev.
  std::size_t nlevels;
  Layout head;
  Layout values;
  bool singles;
};

// The order of reads follows the file: the levels first, then for each mu a head with mu and the
// counts, then the x values of each m that has any. Every check comes before the value is stored,
// and a refusal names the field's zero-based position in the record just read.
void read_blocks(FixedWidthReader& in, ConfidenceLevelData& d, const Layouts& layouts) {
  // Gives doubles either way; on the fine table's route the values pass through float first, so
  // they keep single-precision rounding.
  auto reals = [&](const Layout& layout, std::size_t count, const std::string& what) {
    if (!layouts.singles) return in.read_reals(layout, count, what);
    std::vector<float> s = in.read_singles(layout, count, what);
    return std::vector<double>(s.begin(), s.end());
  };
  std::vector<double> levels = reals(layouts.levels, layouts.nlevels, "cllev");
  std::copy(levels.begin(), levels.end(), d.cllev.begin());
  const std::int64_t nm = d.params.nm;
  const std::int64_t mt = d.params.mt;
  for (std::int64_t i = 1; i <= nm; ++i) {
    const std::string block = "block " + std::to_string(i);
    std::vector<textio::Value> head =
        in.read(layouts.head, static_cast<std::size_t>(mt + 2), block + " head");
    double mu = layouts.singles ? static_cast<double>(head[0].single) : head[0].real;
    // Tested ahead of the grid check, which would also reject an infinite mu but report it as a
    // departure from the grid.
    if (layouts.singles && std::isinf(head[0].single)) {
      throw in.refuse(0, "value out of single-precision range");
    }
    if (std::string why = check_mu(d, i, mu); !why.empty()) throw in.refuse(0, why);
    d.mugrid[static_cast<std::size_t>(i - 1)] = mu;
    for (std::int64_t m = 0; m <= mt; ++m) {
      // Field 0 of the head is mu, so the count of m sits in field m + 1. That makes mt + 2
      // fields: 52 in the coarse layout and 7 in the fine one.
      std::int64_t n = head[static_cast<std::size_t>(m + 1)].integer;
      if (std::string why = check_count(d, n); !why.empty()) {
        throw in.refuse(static_cast<std::size_t>(m + 1), why);
      }
      d.count(m, i) = n;
    }
    for (std::int64_t m = 0; m <= mt; ++m) {
      const std::int64_t n = d.count(m, i);
      if (n <= 0) continue;
      std::vector<double> x = reals(layouts.values, static_cast<std::size_t>(n),
                                    block + ", xcl of m = " + std::to_string(m));
      for (std::int64_t k = 1; k <= n; ++k) {
        const double value = x[static_cast<std::size_t>(k - 1)];
        const double previous = k > 1 ? x[static_cast<std::size_t>(k - 2)] : 0.0;
        if (std::string why = check_x(k, value, previous, mu); !why.empty()) {
          throw in.refuse(static_cast<std::size_t>(k - 1), why);
        }
        d.x(m, k, i) = value;
      }
    }
  }
}

void require(const std::string& why) {
  if (!why.empty()) throw std::invalid_argument("confidence level table: " + why);
}

}  // namespace

// data_ is declared before logmu_, so logmu_ can take its size from the data already moved in.
// Tables from a file pass through the same checks again here.
ConfidenceLevelTable::ConfidenceLevelTable(ConfidenceLevelData data)
    : data_(std::move(data)), logmu_(static_cast<std::size_t>(data_.params.nm)) {
  const ConfidenceLevelParams& p = data_.params;
  // The sizes must be right before the loops below index without bounds checks. Two levels are
  // needed because cllev[1] is the fallback answer, two mu values because a cell has two ends, and
  // the levels plus the end point must fit the fixed arrays xp and cp.
  if (p.mt < 0 || p.nm < 2 || p.max_levels < 2 || p.max_levels + 1 > kMaxPoints || !(p.s > 0.0) ||
      data_.cllev.size() != static_cast<std::size_t>(p.max_levels) ||
      data_.mugrid.size() != static_cast<std::size_t>(p.nm) ||
      data_.xcl.size() != static_cast<std::size_t>((p.mt + 1) * p.max_levels * p.nm) ||
      data_.nlev.size() != static_cast<std::size_t>((p.mt + 1) * p.nm)) {
    require("the storage does not match the parameters");
  }
  for (std::int64_t i = 1; i <= p.nm; ++i) {
    const double mu = data_.mugrid[static_cast<std::size_t>(i - 1)];
    require(check_mu(data_, i, mu));
    for (std::int64_t m = 0; m <= p.mt; ++m) {
      const std::int64_t n = data_.count(m, i);
      require(check_count(data_, n));
      for (std::int64_t k = 1; k <= n; ++k) {
        require(check_x(k, data_.x(m, k, i), k > 1 ? data_.x(m, k - 1, i) : 0.0, mu));
      }
    }
    // Logs are taken of the stored, rounded mu and not from (i - 1)/s, so the interpolation weight
    // is measured between the grid values actually held.
    logmu_[static_cast<std::size_t>(i - 1)] = std::log(mu);
  }
}

ConfidenceLevelTable ConfidenceLevelTable::load_coarse(const std::filesystem::path& path) {
  FixedWidthReader in = FixedWidthReader::open(path);
  ConfidenceLevelData d(kCoarseParams);
  // These two records stand ahead of the levels in the file, so they have to be read before
  // read_blocks can start.
  d.aux1 = in.read_reals(Layout("70F8.4"), 70, "aux1");
  d.aux2 = in.read_reals(Layout("70F8.4"), 70, "aux2");
  read_blocks(in, d, Layouts{Layout("22F8.5"), 22, Layout("F9.5,51I3"), Layout("22F9.5"), false});
  return ConfidenceLevelTable(std::move(d));
}

ConfidenceLevelTable ConfidenceLevelTable::load_fine(const std::filesystem::path& path) {
  FixedWidthReader in = FixedWidthReader::open(path);
  ConfidenceLevelData d(kFineParams);
  read_blocks(in, d, Layouts{Layout("10F9.5"), 44, Layout("F9.5,6I4"), Layout("10F9.5"), true});
  return ConfidenceLevelTable(std::move(d));
}

// i, n and L are filled in only once mu is known to lie inside the grid. Kind::points guarantees n
// >= 2, which interpolate_points requires.
ConfidenceStage ConfidenceLevelTable::stage(std::int64_t m, double mu) const {
  const ConfidenceLevelParams& p = data_.params;
  const ConfidenceLevelData& d = data_;
  ConfidenceStage s;
  // E1 .. E3: arguments outside the table's meaning (a NaN mu is no
  // expectation either: it would have no grid index).
  if (!(mu >= 0.0) || m < 0) {
    s.kind = ConfidenceStage::Kind::invalid;
    return s;
  }
  // E4: outside the grid the Poisson bound answers.
  if (mu < 1.0 || mu >= d.mugrid[static_cast<std::size_t>(p.nm - 1)] || m > p.mt) {
    // The last grid value itself belongs here, because a cell needs a grid point at i + 1.
    s.kind = ConfidenceStage::Kind::bound;
    return s;
  }
  // E5: the index comes from ln mu directly; the clamp only acts when mu lies
  // within the five-decimal rounding of the last grid value.
  s.L = std::log(mu);
  // In the coarse table mu = 5 gives 10 * 1.609 + 1 = 17.09, so i = 17, and mu lies between e^1.6
  // = 4.95 and e^1.7 = 5.47.
  s.i = std::clamp<std::int64_t>(truncate_index(p.s * s.L + 1.0), 1, p.nm - 1);
  // E6
  s.n = std::min(d.count(m, s.i), d.count(m, s.i + 1));
  s.kind = s.n <= 1 ? ConfidenceStage::Kind::fallback : ConfidenceStage::Kind::points;
  return s;
}

std::size_t ConfidenceLevelTable::fill_points(std::int64_t m, const ConfidenceStage& s, double mu,
                                              double plim, std::span<double> xp,
                                              std::span<double> cp) const {
  const ConfidenceLevelData& d = data_;
  // E8: the levels' x interpolated in ln mu, then the end point (mu, plim).
  const std::int64_t i = s.i;
  // The weight runs from 0 at grid point i to 1 at i + 1. For mu = 5 in the coarse table it is
  // about 0.09.
  const double t = (s.L - logmu(i)) / (logmu(i + 1) - logmu(i));
  for (std::int64_t k = 1; k <= s.n; ++k) {
    const double x0 = d.x(m, k, i);
    xp[static_cast<std::size_t>(k - 1)] = x0 + (d.x(m, k, i + 1) - x0) * t;
    cp[static_cast<std::size_t>(k - 1)] = d.cllev[static_cast<std::size_t>(k - 1)];
  }
  // xp and cp must have room for s.n + 1 entries.
  const auto points = static_cast<std::size_t>(s.n + 1);
  xp[points - 1] = mu;
  cp[points - 1] = plim;
  return points;
}

namespace {

// The steps that depend on x, in the procedure's order; plim_of gives plim
// and interpolate(x, plim) the value on the point list.
template <class Plim, class Interpolate>
double finish(ConfidenceStage::Kind kind, double fallback, double x, double mu,
              std::int64_t& status, const Plim& plim_of, const Interpolate& interpolate) {
  using Kind = ConfidenceStage::Kind;
  // Comes before the tests on x, so a negative or NaN mu gives -1 whatever x is.
  if (kind == Kind::invalid) {
    status = 2;
    return -1.0;
  }
  if (x > 1.00001 * mu) {
    status = 0;
    return 1.0;
  }
  // The negated form also sends a NaN x here, which the comparison above lets through.
  if (!(x > 0.0)) {
    status = 0;
    return 0.0;
  }
  if (kind == Kind::bound) {
    status = 1;
    // plim_of is called only where its value is needed, so the cases settled above cost no gamma
    // function.
    return plim_of();
  }
  if (kind == Kind::fallback) {
    status = 1;
    return fallback;
  }
  // E7
  const double plim = plim_of();
  // Settling x close to mu here means that the interpolation sees only x clearly short of the end
  // point.
  if (x > 0.99999 * mu) {
    status = 0;
    return plim;
  }
  status = 0;
  return interpolate(x, plim);
}

}  // namespace

template <class Plim>
double ConfidenceLevelTable::evaluate_with(std::int64_t m, double x, double mu,
                                           std::int64_t& status, const Plim& plim_of) const {
  const ConfidenceStage s = stage(m, mu);
  return finish(s.kind, data_.cllev[1], x, mu, status, plim_of, [&](double at, double plim) {
    // The point list is local to the call, and it is built only when finish gets as far as
    // interpolating.
    std::array<double, kMaxPoints> xp{};
    std::array<double, kMaxPoints> cp{};
    const std::size_t points = fill_points(m, s, mu, plim, xp, cp);
    return interpolate_points(std::span<const double>(xp).first(points),
                              std::span<const double>(cp).first(points), at, plim);
  });
}

PreparedConfidence ConfidenceLevelTable::prepare(std::int64_t m, double mu, double plim) const {
  PreparedConfidence p;
  p.stage = stage(m, mu);
  p.mu = mu;
  p.plim = plim;
  p.fallback = data_.cllev[1];
  // For the other kinds the list stays empty; finish returns before it would be read.
  if (p.stage.kind == ConfidenceStage::Kind::points) {
    p.points = fill_points(m, p.stage, mu, plim, p.xp, p.cp);
  }
  return p;
}

// Needs no table: the prepared object holds copies of everything used, so it stays valid after the
// table is gone.
double ConfidenceLevelTable::evaluate(const PreparedConfidence& p, double x, std::int64_t& status) {
  return finish(
      p.stage.kind, p.fallback, x, p.mu, status, [&p] { return p.plim; },
      [&p](double at, double plim) {
        return interpolate_points(std::span<const double>(p.xp).first(p.points),
                                  std::span<const double>(p.cp).first(p.points), at, plim);
      });
}

double interpolate_points(std::span<const double> xp, std::span<const double> cp, double x,
                          double plim) {
  // E9: the window; points are 0-based here, so point k of the procedure is
  // xp[k - 1].
  const std::size_t n = xp.size() - 1;  // levels; xp[n] is the end point
  std::size_t a = 0;
  bool linear = false;
  // Below the first level, the line through the first two points is extended downwards; a negative
  // result is lifted to 0 at the end.
  if (x < xp[0]) {
    linear = true;
  } else if (x <= xp[1]) {
    a = 0;
  } else if (x >= xp[n - 1]) {
    // The window is the last two levels and the end point. With n = 2 this is a = 0, the whole
    // list.
    a = n - 2;
  } else {
    // Here x lies strictly between xp[1] and xp[n - 1], so j ends at the first point not below x
    // and j + 1 is at most n. Of the two windows around x, the one whose outer point is nearer
    // wins: for xp = 1, 2, 4, 5 and x = 3.5, j = 2, the distances are 2.5 and 1.5, and the window
    // starts at xp[1].
    std::size_t j = 2;
    while (xp[j] < x) ++j;  // xp[n - 1] > x stops it
    a = (x - xp[j - 2] > xp[j + 1] - x) ? j - 1 : j - 2;
  }
  // E10
  const double x0 = xp[a], x1 = xp[a + 1];
  const double c0 = cp[a], c1 = cp[a + 1];
  double c;
  if (linear) {
    c = c0 + (x - x0) * (c1 - c0) / (x1 - x0);
  } else {
    const double x2 = xp[a + 2], c2 = cp[a + 2];
    // The slopes of the chords from point 0 to points 1 and 2 are blended by the position of x. At
    // x1 only the first slope remains and gives c1, at x2 only the second and gives c2. The three
    // x must be distinct.
    c = c0 + (x - x0) * ((x1 - x) * (c2 - c0) / (x2 - x0) + (x - x2) * (c1 - c0) / (x1 - x0)) /
                 (x1 - x2);
  }
  // E11
  if (c < 0.0) c = 0.0;
  if (c > plim) c = plim;
  return c;
}

double ConfidenceLevelTable::evaluate(std::int64_t m, double x, double mu,
                                      std::int64_t& status) const {
  return evaluate_with(m, x, mu, status,
                       [mu, m] { return GAMDIS(mu, static_cast<double>(m) + 1.0); });
}

double ConfidenceLevelTable::evaluate(std::int64_t m, double x, double mu, double plim,
                                      std::int64_t& status) const {
  return evaluate_with(m, x, mu, status, [plim] { return plim; });
}

}  // namespace gaplimit::tables
