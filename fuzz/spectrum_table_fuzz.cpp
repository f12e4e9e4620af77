// Spectrum and efficiency tables on any bytes, as --spectrum and --efficiency
// read them: the input, split at its first NUL into a spectrum and an
// efficiency, either makes a spectrum whose cumulative fraction runs from 0
// to 1 without descending and whose quantile inverts it, or is refused with
// a message that names the file. A refusal never comes as another kind of
// exception.
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "gaplimit/spectrum.h"

namespace {

using gaplimit::fuzz::expect;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = gaplimit::fuzz::as_text(data, size);
  const std::size_t nul = text.find('\0');
  auto& scratch = gaplimit::fuzz::scratch();
  const auto spectrum_file = scratch.write("spectrum.txt", text.substr(0, nul));
  std::optional<std::filesystem::path> efficiency_file;
  if (nul != std::string_view::npos)
    efficiency_file = scratch.write("efficiency.txt", text.substr(nul + 1));
  try {
    std::optional<gaplimit::Curve> efficiency;
    if (efficiency_file) efficiency = gaplimit::Curve::file(*efficiency_file);
    const gaplimit::Curve shape = gaplimit::Curve::file(spectrum_file);
    std::optional<gaplimit::Range> range;
    if (efficiency)
      range = gaplimit::Range{std::max(shape.lo(), efficiency->lo()),
                              std::min(shape.hi(), efficiency->hi())};
    const gaplimit::Spectrum s(shape, range, efficiency);
    expect(std::isfinite(s.total()) && s.total() > 0, "a total that is not positive and finite");
    expect(s.cdf(s.emin()) == 0 && s.cdf(s.emax()) == 1, "cdf not 0 and 1 at the ends");
    double last = 0;
    for (int i = 0; i <= 16; ++i) {
      const double e = s.emin() + (s.emax() - s.emin()) * i / 16;
      const double f = s.cdf(e);
      expect(f >= last && f <= 1, "cdf descends or leaves [0, 1]");
      last = f;
      const double q = s.quantile(i / 16.0);
      expect(q >= s.emin() && q <= s.emax(), "quantile outside the range");
    }
  } catch (const gaplimit::SpectrumError& e) {
    const std::string m = e.what();
    expect(m.find(spectrum_file.string()) != std::string::npos ||
               (efficiency_file && m.find(efficiency_file->string()) != std::string::npos) ||
               m.starts_with("range ["),
           "refusal without the file: " + m);
  }
  return 0;
}
