#pragma once
/// @file
/// Spectra: the expected distribution of events in energy (or any other
/// variable), and the fraction of it below each event, which is the position
/// that the upper limit takes.
///
/// @code
///   gaplimit::Spectrum signal(gaplimit::Curve::file("recoil.csv"),
///                             gaplimit::Range{2, 50},
///                             gaplimit::Curve::file("efficiency.csv"));
///   std::vector<double> positions = signal.fractions(energies);
/// @endcode
///
/// A Curve is a non-negative function of energy, given either as a table of
/// points (E, y), linear in E between them, or as a function over [lo, hi]. A
/// Spectrum is a curve, optionally restricted to a range and multiplied by an
/// efficiency curve; it knows its total (the integral over the range), its
/// cumulative fraction and the inverse of that. A known background's shape is
/// a Spectrum too: its cdf gives each event's background fraction.
///
/// Integration:
/// - Tables alone (the spectrum and, if given, the efficiency) are integrated
///   exactly for what they are: linear in E between their points, so their
///   product is a quadratic between the points of both; the integral and its
///   inverse have no error beyond rounding.
/// - With a function, the product is integrated by globally adaptive
///   Gauss-Kronrod quadrature (15 points with the embedded 7-point Gauss rule
///   as error estimate, Boost.Math's nodes) over pieces bounded by the range,
///   the points of any table and 64 equal steps, to a relative tolerance of
///   1e-12 (of the integral of its absolute value) on every piece and every
///   partial piece; a function that 2000 subdivisions cannot bring within 1e-9
///   is refused. Jumps converge too (a threshold in an efficiency function).
///
/// Every refusal throws SpectrumError naming the source (file and line, or
/// table and point, or function and energy) and the value. A Spectrum is
/// immutable: any number of threads may read one at once (a function given to
/// it must then allow concurrent calls too).
#if __cplusplus < 202002L
#error "<gaplimit/spectrum.h> needs C++20: -std=c++20 (pkg-config --cflags gaplimit has it)"
#endif
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace gaplimit {

/// A spectrum, an efficiency or an energy refused: the message names the file
/// and line (or table and point, or function and energy) and the value.
class SpectrumError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

/// A closed interval [lo, hi] of energy, lo < hi.
struct Range {
  double lo = 0;  ///< the lower end
  double hi = 0;  ///< the upper end
};

/// A non-negative, finite function of energy over [lo(), hi()].
class Curve {
 public:
  /// A function of energy, as Curve::function takes it.
  using Function = std::function<double(double)>;

  /// Points (energies[i], values[i]), linear in E between them; the energies
  /// strictly ascending, at least two points. source names the table in
  /// messages, which give the point number (from 1).
  static Curve table(std::span<const double> energies, std::span<const double> values,
                     std::string source = "table");
  /// The same from a text file: one point a line, energy and value in the
  /// first two columns, separated by blanks or commas; '#' starts a comment,
  /// blank lines are skipped. Messages name the file and the line.
  static Curve file(const std::filesystem::path& path);
  /// A function over [lo, hi]; every value it gives must be finite and not
  /// negative, or the call that met it throws, naming the energy and the value.
  static Curve function(Function f, double lo, double hi, std::string source = "function");

  /// Whether the curve is a table of points (else a function).
  bool tabulated() const;
  /// The lower end of its domain.
  double lo() const;
  /// The upper end of its domain.
  double hi() const;
  /// The value at e, which must lie in [lo, hi].
  double operator()(double e) const;
  /// The energies of a table's points (empty for a function).
  std::span<const double> energies() const;
  /// The values of a table's points (empty for a function).
  std::span<const double> values() const;
  /// The name messages give it: the file, or the source given to table or function.
  const std::string& source() const;

  struct Impl;  ///< what the curve holds (the library's own use)
  /// What the curve holds (the library's own use).
  const Impl& impl() const { return *impl_; }

 private:
  explicit Curve(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<const Impl> impl_;
};

/// A curve over a range, times an efficiency: an expected distribution of
/// events, with its total, its cumulative fraction and the inverse of that.
class Spectrum {
 public:
  /// shape, over range (default: the whole of shape's domain), times the
  /// efficiency if given. The range must lie inside the domains of shape and
  /// efficiency; the total over it must be positive and finite.
  explicit Spectrum(Curve shape, std::optional<Range> range = std::nullopt,
                    std::optional<Curve> efficiency = std::nullopt);

  /// The lower end of the range.
  double emin() const;
  /// The upper end of the range.
  double emax() const;
  /// The integral of shape times efficiency over [emin, emax].
  double total() const;
  /// Shape times efficiency at e in [emin, emax].
  double density(double e) const;
  /// The fraction of the total below e: 0 at and below emin, 1 at and above
  /// emax. A not-a-number e throws.
  double cdf(double e) const;
  /// The smallest energy whose cdf reaches f, for f in [0, 1]: quantile(0) is
  /// emin, quantile(1) the energy where the spectrum ends (emax unless it is 0
  /// at the top). Throws for f outside [0, 1].
  double quantile(double f) const;
  /// cdf of each energy; an energy outside [emin, emax] (or not a number) is
  /// refused with its index (from 0) and value.
  std::vector<double> fractions(std::span<const double> energies) const;

  /// The curve the spectrum was made from.
  const Curve& shape() const;
  /// The efficiency, if one was given.
  const std::optional<Curve>& efficiency() const;

  struct Impl;  ///< what the spectrum holds (the library's own use)

 private:
  std::shared_ptr<const Impl> impl_;
};

}  // namespace gaplimit
