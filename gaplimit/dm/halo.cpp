// The standard halo model's checks, its text form and its mean inverse speed.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>
#include <vector>

#include "gaplimit/dm.h"
#include "gaplimit/dm/physics.h"
#include "gaplimit/dm/text.h"
#include "gaplimit/spectrum/number_table.h"
#include "gaplimit/textio/number_text.h"

namespace gaplimit::dm {

using textio::number_text;

namespace {

[[noreturn]] void refuse_halo(const std::string& field, double value, const std::string& why) {
  throw InvalidArgument("--halo " + field + "=" + number_text(value) + ": " + why);
}

}  // namespace

void Halo::check() const {
  const auto positive = [](const char* field, double v) {
    if (!std::isfinite(v) || !(v > 0)) refuse_halo(field, v, "must be a finite number above 0");
  };
  positive("v0", v0_km_s);
  positive("vesc", vesc_km_s);
  positive("rho", rho_GeV_cm3);
  if (!std::isfinite(vE_km_s) || vE_km_s < 0) {
    refuse_halo("vE", vE_km_s, "must be a finite number, 0 or more");
  }
  if (!(vE_km_s < vesc_km_s)) {
    refuse_halo("vE", vE_km_s,
                "must lie below the escape speed vesc=" + number_text(vesc_km_s) +
                    " (the halo would not reach the Earth from every direction)");
  }
}

double Halo::eta_s_km(double vmin_km_s) const {
  return physics::eta_s_km(vmin_km_s, v0_km_s, vesc_km_s, vE_km_s);
}

Halo parse_halo(std::string_view text, Halo base) {
  if (trim(text).empty()) {
    base.check();
    return base;
  }
  std::vector<std::string_view> given;
  for (std::string_view item : split(text, ',')) {
    const std::size_t eq = item.find('=');
    const std::string_view key = trim(item.substr(0, eq));
    double* field = key == "v0"     ? &base.v0_km_s
                    : key == "vesc" ? &base.vesc_km_s
                    : key == "vE"   ? &base.vE_km_s
                    : key == "rho"  ? &base.rho_GeV_cm3
                                    : nullptr;
    if (eq == std::string_view::npos || field == nullptr) {
      throw InvalidArgument("--halo " + std::string(text) + ": cannot read '" + std::string(item) +
                            "'; give fields as v0=220,vesc=544,vE=232,rho=0.3 (km/s and GeV/cm^3)");
    }
    if (std::find(given.begin(), given.end(), key) != given.end()) {
      throw InvalidArgument("--halo " + std::string(text) + ": " + std::string(key) +
                            " is given twice; give each field once");
    }
    given.push_back(key);
    const std::optional<double> v = parse_number(item.substr(eq + 1));
    if (!v) {
      throw InvalidArgument("--halo " + std::string(text) + ": the value of " + std::string(key) +
                            " is not a number");
    }
    *field = *v;
  }
  base.check();
  return base;
}

}  // namespace gaplimit::dm
