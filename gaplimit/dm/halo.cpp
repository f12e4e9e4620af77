// The halo: the standard halo model's checks, its text form and its mean
// inverse speed; and speed distributions given as tables.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "gaplimit/dm.h"
#include "gaplimit/dm/pair_table.h"
#include "gaplimit/dm/physics.h"
#include "gaplimit/dm/text.h"
#include "gaplimit/textio/number_text.h"

namespace gaplimit::dm {

using textio::number_text;

namespace {

[[noreturn]] void refuse_halo(const std::string& field, double value, const std::string& why) {
  throw InputError("halo", " " + field + "=" + number_text(value) + ": " + why);
}

}  // namespace

// The table, normalised, and tail[i] = the integral of f / v from speeds[i]
// to the last speed.
struct SpeedDistribution::Impl {
  std::string source;
  std::vector<double> v, f, tail;

  // The integral of f / v over [a, b] within piece i, where f is linear.
  double piece(std::size_t i, double a, double b) const {
    // Writing f(v) = c + slope v turns f / v into c / v + slope, whose integral over [a, b] is c
    // ln(b / a) + slope (b - a).
    const double slope = (f[i + 1] - f[i]) / (v[i + 1] - v[i]);
    const double c = f[i] - slope * v[i];  // f(v) = c + slope v
    // A piece starting at v = 0 has c exactly 0, because table() refuses f > 0 there. Skipping the
    // logarithm then avoids 0 times infinity, which would make the whole tail NaN.
    const double log_part = c == 0 ? 0 : c * std::log(b / a);
    return log_part + slope * (b - a);
  }
};

SpeedDistribution SpeedDistribution::table(std::span<const double> speeds,
                                           std::span<const double> f, std::string source) {
  const auto refuse = [&source](const std::string& why) {
    throw InputError("velocity_distribution", " " + source + ": " + why);
  };
  if (speeds.size() != f.size()) refuse("the speeds and the values differ in length");
  if (speeds.size() < 2) refuse("needs at least 2 points (lines \"v_km_s f\")");
  double norm = 0;
  for (std::size_t i = 0; i < speeds.size(); ++i) {
    const std::string at =
        "point " + std::to_string(i + 1) + " (v = " + number_text(speeds[i]) + " km/s)";
    if (!std::isfinite(speeds[i]) || speeds[i] < 0 || speeds[i] > physics::kSpeedOfLight_km_s) {
      refuse(at + ": the speed must be a finite number of km/s from 0 to the speed of light");
    }
    // Strict increase keeps the division by v[i + 1] - v[i] in piece() away from zero and gives
    // eta_s_km() a sorted list to search.
    if (i > 0 && !(speeds[i] > speeds[i - 1])) refuse(at + ": the speeds must increase");
    if (!std::isfinite(f[i]) || f[i] < 0)
      refuse(at + ": f = " + number_text(f[i]) + " must be a finite number, 0 or more");
    // The trapezoid rule is exact here, since f is taken as linear between points.
    if (i > 0) norm += (f[i] + f[i - 1]) / 2 * (speeds[i] - speeds[i - 1]);
  }
  if (speeds[0] == 0 && f[0] > 0) {
    refuse("f = " + number_text(f[0]) +
           " at v = 0: must be 0 there (the mean inverse speed would be infinite)");
  }
  // Written as !(norm > 0) so that a NaN is refused too; an all-zero table stops here, before the
  // division by norm.
  if (!(norm > 0) || !std::isfinite(norm)) refuse("its integral is not a finite number above 0");
  auto impl = std::make_shared<Impl>();
  // Moved only after the last refusal, since the lambda above reads source by reference.
  impl->source = std::move(source);
  impl->v.assign(speeds.begin(), speeds.end());
  for (double x : f) impl->f.push_back(x / norm);
  const std::size_t n = impl->v.size();
  impl->tail.assign(n, 0.0);
  // Runs from the last piece down to the first, each tail adding its piece to the one after it; f
  // must already be normalised, as piece() reads it. Speeds 0, 100, 200 with f = 0, 1, 0 have norm
  // 100, so f becomes 0, 0.01, 0; tail[1] = 0.02 ln 2 - 0.01 = 0.00386 and tail[0] = 0.01 +
  // 0.00386 = 0.01386 s/km.
  for (std::size_t i = n - 1; i-- > 0;) {
    impl->tail[i] = impl->tail[i + 1] + impl->piece(i, impl->v[i], impl->v[i + 1]);
  }
  return SpeedDistribution(std::move(impl));
}

namespace {

constexpr PairTableForm kSpeedTable{"velocity_distribution", "v_km_s f", "speeds"};

SpeedDistribution from_pairs(const PairColumns& c) {
  return SpeedDistribution::table(c.first, c.second, c.source);
}

}  // namespace

SpeedDistribution SpeedDistribution::file(const std::filesystem::path& path) {
  return from_pairs(read_pairs(path, kSpeedTable));
}

SpeedDistribution SpeedDistribution::parse(std::string_view text, std::string source) {
  return from_pairs(parse_pairs(text, std::move(source), kSpeedTable));
}

// Adds the rest of the piece that holds vmin to the stored tail of the pieces after it, so a call
// costs one binary search and at most one logarithm.
double SpeedDistribution::eta_s_km(double vmin) const {
  const Impl& d = *impl_;
  vmin = std::abs(vmin);
  if (vmin >= d.v.back()) return 0;
  // Below the first speed the table holds no particles, so the integral is the whole tail.
  if (vmin <= d.v.front()) return d.tail.front();
  // Gives v[i] <= vmin < v[i + 1]; the two returns above keep both i and i + 1 inside the table.
  // For speeds 0, 100, 200 and vmin = 100, upper_bound finds index 2 and i is 1.
  const std::size_t i =
      static_cast<std::size_t>(std::upper_bound(d.v.begin(), d.v.end(), vmin) - d.v.begin()) - 1;
  // Rounding near the end of the table could leave a tiny negative sum, hence the floor at 0.
  return std::max(0.0, d.piece(i, vmin, d.v[i + 1]) + d.tail[i + 1]);
}

// Drops trailing zeros but keeps the first of them, because f still falls linearly towards that
// point. With f = 0, 1, 0, 0 at 0, 100, 200, 300 the result is 200.
double SpeedDistribution::max_speed_km_s() const {
  const Impl& d = *impl_;
  std::size_t last = d.f.size() - 1;
  while (last > 0 && d.f[last] == 0 && d.f[last - 1] == 0) --last;
  return d.v[last];
}

std::span<const double> SpeedDistribution::speeds_km_s() const {
  return impl_->v;
}
// These are the values after division by the norm, not those passed to table().
std::span<const double> SpeedDistribution::density() const {
  return impl_->f;
}
const std::string& SpeedDistribution::source() const {
  return impl_->source;
}

void Halo::check() const {
  if (!std::isfinite(rho_GeV_cm3) || !(rho_GeV_cm3 > 0)) {
    refuse_halo("rho", rho_GeV_cm3, "must be a finite number of GeV/cm^3 above 0");
  }
  // A table replaces the Maxwellian, so v0, vesc and vE are neither used nor checked.
  if (speeds) return;
  const double c = physics::kSpeedOfLight_km_s;
  const auto speed = [c](const char* field, double v, bool zero_allowed) {
    if (!std::isfinite(v) || !(zero_allowed ? v >= 0 : v > 0) || v > c) {
      refuse_halo(field, v,
                  std::string("must be a number of km/s ") + (zero_allowed ? "from 0" : "above 0") +
                      " up to the speed of light, " + number_text(c));
    }
  };
  speed("v0", v0_km_s, false);
  speed("vesc", vesc_km_s, false);
  speed("vE", vE_km_s, true);
  if (!(vE_km_s < vesc_km_s)) {
    refuse_halo("vE", vE_km_s,
                "must lie below the escape speed vesc=" + number_text(vesc_km_s) +
                    " (the halo would not reach the Earth from every direction)");
  }
  if (!(vesc_km_s >= v0_km_s / 2)) {
    refuse_halo("vesc", vesc_km_s,
                "must be at least half of v0=" + number_text(v0_km_s) +
                    " (a Maxwellian cut so far below its peak is no longer one; give the speeds "
                    "as a velocity distribution instead)");
  }
}

double Halo::eta_s_km(double vmin_km_s) const {
  if (speeds) return speeds->eta_s_km(vmin_km_s);
  return physics::eta_s_km(vmin_km_s, v0_km_s, vesc_km_s, vE_km_s);
}

double Halo::max_speed_km_s() const {
  return speeds ? speeds->max_speed_km_s() : vesc_km_s + vE_km_s;
}

// The closed form changes branch at vmin = vesc - vE, 312 km/s for vesc = 544 and vE = 232, and
// its slope jumps there.
std::vector<double> Halo::kink_speeds_km_s() const {
  if (speeds) return {};
  return {vesc_km_s - vE_km_s};
}

// Fields the text doesn't name keep their value from base, and even an unchanged base is checked.
Halo parse_halo(std::string_view text, Halo base) {
  if (trim(text).empty()) {
    base.check();
    return base;
  }
  std::vector<std::string_view> seen;
  for (std::string_view item : split(text, ',')) {
    const std::size_t eq = item.find('=');
    const std::string_view key = trim(item.substr(0, eq));
    double* field = key == "v0"     ? &base.v0_km_s
                    : key == "vesc" ? &base.vesc_km_s
                    : key == "vE"   ? &base.vE_km_s
                    : key == "rho"  ? &base.rho_GeV_cm3
                                    : nullptr;
    // Both tests are needed: a bare "v0" without '=' still yields a known key, since substr(0,
    // npos) takes the whole item.
    if (eq == std::string_view::npos || field == nullptr) {
      throw InputError("halo", " " + std::string(text) + ": cannot read '" + std::string(item) +
                                   "'; give fields as v0=220,vesc=544,vE=232,rho=0.3 (km/s and "
                                   "GeV/cm^3)");
    }
    if (std::find(seen.begin(), seen.end(), key) != seen.end()) {
      throw InputError("halo", " " + std::string(text) + ": " + std::string(key) +
                                   " is given twice; give each field once");
    }
    seen.push_back(key);
    const std::optional<double> v = parse_number(item.substr(eq + 1));
    if (!v) {
      throw InputError("halo", " " + std::string(text) + ": the value of " + std::string(key) +
                                   " is not a number");
    }
    *field = *v;
  }
  // Checked only once all fields are set, because vE and vesc are limited by each other:
  // "vE=600,vesc=700" passes although 600 lies above a base vesc of 544.
  base.check();
  return base;
}

}  // namespace gaplimit::dm
