// The text forms a person writes on the command line, on any bytes: the
// target (an element, a formula, an isotope or a mixture of isotopes), the
// halo's fields, the exposure with its units, the masses LO:HI:N, the
// numbers of every numeric option (one reading for all, as textio reads them
// and the option checks take them), the quenching (lindhard, factors per
// element, a table's text), a speed distribution's table and the energy
// scale. The first byte chooses the parser, the rest is the text. Each
// either gives a value that keeps its promises or is refused with an
// InvalidArgument (a CLI::ValidationError for options) whose message names
// the field; nothing else is ever thrown.
#include <CLI/CLI.hpp>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "driver/number_options.h"
#include "fuzz/fuzz_support.h"
#include "gaplimit/dm.h"
#include "gaplimit/textio/number_text.h"

namespace {

using gaplimit::fuzz::expect;

// The catch blocks for InvalidArgument call this with the word the message must contain. The match
// is a plain, case-sensitive substring search, so the word may stand anywhere in the message, even
// inside a longer one. An exception of another type is not caught by the callers and ends the run.
void refused(const std::exception& e, std::string_view option) {
  const std::string m = e.what();
  expect(m.find(option) != std::string::npos,
         "a refusal that does not name " + std::string(option) + ": " + m);
}

void target(std::string_view text) {
  try {
    const gaplimit::dm::Target t = gaplimit::dm::Target::parse(text);
    double sum = 0;
    for (const gaplimit::dm::Nuclide& n : t.nuclides()) {
      // A target of one nuclide has fraction 1, and dividing by a sum may round it a hair above,
      // hence the 1e-12. The lower bound has no slack: a fraction of exactly 0 fails.
      expect(n.mass_fraction > 0 && n.mass_fraction <= 1 + 1e-12, "a mass fraction outside (0, 1]");
      expect(n.mass_number > 0, "a nuclide without a mass number");
      sum += n.mass_fraction;
    }
    expect(!t.nuclides().empty() && std::abs(sum - 1) < 1e-9,
           "mass fractions that do not add to 1");
    expect(!t.name().empty(), "a target without a name");
  } catch (const gaplimit::InvalidArgument& e) {
    refused(e, "target");
  }
}

void halo(std::string_view text) {
  try {
    const gaplimit::dm::Halo h = gaplimit::dm::parse_halo(text);
    expect(std::isfinite(h.v0_km_s) && h.v0_km_s > 0, "v0 not above 0");
    expect(std::isfinite(h.vesc_km_s) && h.vesc_km_s > 0, "vesc not above 0");
    // vE may be 0 but not equal to vesc. This rests on vesc having just been found finite and
    // positive.
    expect(std::isfinite(h.vE_km_s) && h.vE_km_s >= 0 && h.vE_km_s < h.vesc_km_s,
           "vE not below the escape speed");
    expect(std::isfinite(h.rho_GeV_cm3) && h.rho_GeV_cm3 > 0, "rho not above 0");
  } catch (const gaplimit::InvalidArgument& e) {
    refused(e, "halo");
  }
}

void exposure(std::string_view text) {
  try {
    const double v = gaplimit::dm::parse_exposure_kg_day(text);
    expect(std::isfinite(v) && v > 0, "an exposure not above 0");
  } catch (const gaplimit::InvalidArgument& e) {
    refused(e, "exposure");
  }
}

void masses(std::string_view text) {
  try {
    const std::vector<double> m = gaplimit::dm::parse_masses(text);
    expect(!m.empty() && m.size() <= 100000, "a count of masses beyond 1..100000");
    for (std::size_t i = 0; i < m.size(); ++i) {
      expect(std::isfinite(m[i]) && m[i] > 0, "a mass not above 0");
      // Equal neighbours pass, so only a falling pair fails. The test of i comes first, which
      // keeps m[i - 1] inside the vector.
      expect(i == 0 || m[i] >= m[i - 1], "masses out of order");
    }
  } catch (const gaplimit::InvalidArgument& e) {
    refused(e, "mass");
  }
}

// The one reading of numbers: what it reads round-trips, and an option
// given the text takes exactly that value, or refuses it naming itself.
void numbers(std::string_view text) {
  double v = 0;
  // The order matters: read_number fills v before isfinite looks at it. NaN must stay out because
  // it never equals itself, so the comparison after reading back would fail.
  if (gaplimit::textio::read_number(text, v) == gaplimit::textio::NumberReading::number &&
      std::isfinite(v)) {
    const std::string back = gaplimit::textio::number_text(v);
    double again = 0;
    // The equality is exact, so number_text must write enough digits to recover the same double. A
    // lost sign on zero would pass, since -0 equals 0.
    expect(gaplimit::textio::read_number(back, again) == gaplimit::textio::NumberReading::number &&
               again == v,
           "a number that does not read back");
    expect(text.find_first_of(" \t\nxXpP_") == std::string_view::npos ||
               text.find_first_of("nN") != std::string_view::npos,
           "a number read from text with blanks, hexadecimal or separators");
  }
  if (const auto w = gaplimit::textio::read_whole_number(text)) {
    const std::string digits(text);
    // Leading zeros are dropped before comparing, but one digit is kept: "007" is cut at index 2
    // to "7", while "000" finds no other digit and is cut at size - 1 = 2 to "0". An empty text
    // has no last digit to keep, so this relies on read_whole_number giving no value for it.
    expect(std::to_string(*w) ==
               digits.substr(std::min(digits.find_first_not_of('0'), digits.size() - 1)),
           "a whole number that is not its digits");
  }
  // The arguments go to the parser as C strings, which end at the first NUL, so it would see a
  // shorter text than the one compared below.
  if (text.find('\0') != std::string_view::npos) return;  // not an argument
  const std::string arg(text);
  double scalar = 0;
  std::uint64_t count = 0;
  std::vector<double> pair;
  CLI::App app;
  app.add_option("--x", scalar)->transform(gaplimit::driver::number_from(-1e300, 1e300));
  app.add_option("--n", count)->transform(gaplimit::driver::whole_number_from(0, 1000));
  gaplimit::driver::add_numbers(app, "--pair", pair, "", 2, "LO,HI");
  for (const char* option : {"--x", "--n", "--pair"}) {
    // args owns the characters and argv only points into them, so args must stay unchanged until
    // parse returns. The first entry stands for the program name.
    std::vector<std::string> args = {"fuzz", option, arg};
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    try {
      // One App serves all three options, so results of the previous parse are dropped first. The
      // bound variables are not reset here; each is looked at only after its own option has
      // parsed.
      app.clear();
      app.parse(static_cast<int>(argv.size()), argv.data());
      if (std::string_view(option) == "--x") {
        double want = 0;
        expect(
            gaplimit::textio::read_number(arg, want) == gaplimit::textio::NumberReading::number &&
                want == scalar,
            "--x takes another value than the one reading gives");
      } else if (std::string_view(option) == "--n") {
        // An empty optional never equals a number, so this also fails when the option accepts a
        // text that read_whole_number refuses.
        expect(gaplimit::textio::read_whole_number(arg) == count, "--n takes another count");
      } else {
        expect(pair.size() == 2 && std::isfinite(pair[0]) && std::isfinite(pair[1]),
               "--pair takes other than two finite numbers");
      }
    } catch (const CLI::ParseError& e) {
      const std::string m = e.what();
      // A text that starts with a dash can be taken for another option instead of a value. CLI11
      // then complains of a missing value or an unexpected argument before the option's own check
      // runs, so those wordings are accepted too.
      expect(m.find(option) != std::string::npos ||
                 m.find("arguments were not expected") != std::string::npos ||
                 m.find("requires") != std::string::npos || m.find("missing") != std::string::npos,
             std::string("a refusal that does not name ") + option + ": " + m);
    }
  }
}

// Observed energies that grow with the recoil's and map back to it.
void quenching_keeps(const gaplimit::dm::Quenching& q) {
  for (const char* name : {"NaI", "Ge", "Xe"}) {
    const gaplimit::dm::Target t = gaplimit::dm::Target::parse(name);
    try {
      // A quenching may suit one target and not another, so a refusal here moves on to the next
      // target. A refusal thrown further down leaves this function and is caught by the caller.
      q.check(t);
    } catch (const gaplimit::InvalidArgument& e) {
      refused(e, "quenching");
      continue;
    }
    for (const gaplimit::dm::Nuclide& n : t.nuclides()) {
      double last = 0;
      // The energies must stay in ascending order, since each observed value is compared with the
      // one before it for the same nuclide.
      for (const double e : {1e-3, 0.1, 1.0, 7.5, 40.0, 300.0}) {
        const double obs = q.observed_keV(n, e);
        expect(std::isfinite(obs) && obs > 0, "an observed energy not above 0");
        expect(obs >= last, "an observed energy that falls as the recoil grows");
        last = obs;
        const double back = q.recoil_keV(n, obs);
        // The slack is mostly relative: about 4e-5 at 40 and 1e-9 at 1e-3. A flat stretch passes
        // the test above but fails here, because one observed energy cannot map back to both 7.5
        // and 40.
        expect(std::abs(back - e) <= 1e-6 * e + 1e-12, "a recoil energy that does not map back");
      }
    }
  }
}

void quenching(std::string_view text) {
  try {
    quenching_keeps(gaplimit::dm::Quenching::parse(text));
  } catch (const gaplimit::InvalidArgument& e) {
    refused(e, "quenching");
  }
}

void quenching_table(std::string_view text) {
  try {
    // The name passed here is the one refused() looks for, so the two must change together. It
    // also contains "quenching", the word quenching_keeps asks for.
    quenching_keeps(gaplimit::dm::Quenching::parse_table(text, "quenching.txt"));
  } catch (const gaplimit::InvalidArgument& e) {
    refused(e, "quenching.txt");
  }
}

void speeds(std::string_view text) {
  try {
    const gaplimit::dm::SpeedDistribution f =
        gaplimit::dm::SpeedDistribution::parse(text, "speeds.txt");
    const double top = f.max_speed_km_s();
    expect(std::isfinite(top) && top > 0, "a largest speed not above 0");
    double last = f.eta_s_km(0);
    expect(std::isfinite(last) && last > 0, "eta(0) not above 0");
    for (int i = 1; i <= 16; ++i) {
      // Sixteen equal steps end at the top speed itself: a top of 800 is probed at 50, 100 and so
      // on up to 800.
      const double eta = f.eta_s_km(top * i / 16);
      // The slack is relative to the previous value, so once eta reaches 0 it must stay exactly 0.
      expect(std::isfinite(eta) && eta >= 0 && eta <= last * (1 + 1e-12),
             "eta negative or rising with vmin");
      last = eta;
    }
    expect(f.eta_s_km(top * 1.5) == 0, "eta above the largest speed");
  } catch (const gaplimit::InvalidArgument& e) {
    refused(e, "speeds.txt");
  }
}

void energy_scale(std::string_view text) {
  try {
    const gaplimit::dm::EnergyScale s = gaplimit::dm::parse_energy_scale(text);
    // Its name, blanks around it allowed.
    const std::size_t first = text.find_first_not_of(" \t");
    const std::size_t last = text.find_last_not_of(" \t");
    // The test for npos comes first because substr would throw on a text of blanks only. With two
    // blanks before a three-letter name and one after, first is 2 and last is 4, giving length 3.
    expect(first != std::string_view::npos &&
               gaplimit::dm::energy_scale_name(s) == text.substr(first, last - first + 1),
           "an energy scale that is not its name");
  } catch (const gaplimit::InvalidArgument& e) {
    refused(e, "energy_scale");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Without a first byte there is no parser to choose, and size - 1 would wrap round to a huge
  // length.
  if (size == 0) return 0;
  const std::string_view text = gaplimit::fuzz::as_text(data + 1, size - 1);
  // The remainder runs from 0 to 8, and 8 falls to the default: a first byte of 17 picks
  // energy_scale. A new parser needs a larger divisor as well as a case, and that sends saved
  // inputs to different parsers.
  switch (data[0] % 9) {
    case 0:
      target(text);
      break;
    case 1:
      halo(text);
      break;
    case 2:
      exposure(text);
      break;
    case 3:
      masses(text);
      break;
    case 4:
      numbers(text);
      break;
    case 5:
      quenching(text);
      break;
    case 6:
      quenching_table(text);
      break;
    case 7:
      speeds(text);
      break;
    default:
      energy_scale(text);
      break;
  }
  return 0;
}
