/*
 * Checks the text of numeric options and words the refusals. number_problem is the shared core for
 * floating-point values: number_from wraps it as a validator that rewrites the text, and
 * add_numbers calls it for each piece of a comma-separated list. Whole numbers take their own path
 * through read_whole_number. An empty string stands for success throughout, and a refusal is
 * returned as text, except in add_numbers, which throws CLI11's ValidationError.
 */
#include "driver/number_options.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <system_error>

#include "gaplimit/textio/number_text.h"

namespace gaplimit::driver {

std::string not_a_number_text(const std::string& text) {
  std::error_code ec;
  // With an error code exists does not throw on a path it cannot examine; such a text gets the
  // plain message below. A folder counts as existing too.
  if (!text.empty() && std::filesystem::exists(text, ec)) {
    return text +
           " is not a number but a file: give the file before the options (or after --), "
           "and several values as one list, as 5,10,100";
  }
  return text + " is not a number (write it in decimal, as 2.5, 0.01 or 1e-3)";
}

// An end equal to the largest double, of either sign, means no bound on that side. With both ends
// open the first test wins, but number_problem never asks for that wording, since every finite
// value lies within.
std::string bounds_text(double lo, double hi) {
  constexpr double top = std::numeric_limits<double>::max();
  if (hi == top) return "of " + textio::number_text(lo) + " or more";
  if (lo == -top) return "of " + textio::number_text(hi) + " or less";
  return "from " + textio::number_text(lo) + " to " + textio::number_text(hi);
}

// Use v only when the returned text is empty; a value refused by the range test has already been
// stored in it.
std::string number_problem(const std::string& text, double lo, double hi, double& v) {
  const textio::NumberReading r = textio::read_number(text, v);
  if (r == textio::NumberReading::beyond_range) {
    return text + " lies beyond the range of a double (about 1e-308 to 1e308)";
  }
  if (r != textio::NumberReading::number) return not_a_number_text(text);
  // Comes before the range test, so that an infinity or a nan gets this message instead of one
  // about bounds.
  if (!std::isfinite(v)) return text + " is not a finite number";
  if (!(v >= lo && v <= hi)) {
    return text + " is not a number " + bounds_text(lo, hi);
  }
  return {};
}

CLI::Validator number_from(double lo, double hi) {
  return CLI::Validator(
      [lo, hi](std::string& text) -> std::string {
        double v = 0;
        std::string why = number_problem(text, lo, hi, v);
        if (!why.empty()) return why;
        // The exact value, which CLI11's strtold reads back without rounding.
        char exact[40];
        // Hexadecimal floating point holds every bit of the double: 2.5 becomes 0x1.4p+1. The
        // longest such text has 24 characters, so 40 are enough.
        std::snprintf(exact, sizeof exact, "%a", v);
        text = exact;
        return {};
      },
      // The help shows a range that is not merely "a number".
      hi == std::numeric_limits<double>::max() || lo == -std::numeric_limits<double>::max()
          ? std::string()
          : textio::number_text(lo) + " to " + textio::number_text(hi));
}

CLI::Validator finite_number() {
  return number_from(-std::numeric_limits<double>::max(), std::numeric_limits<double>::max());
}

CLI::Validator whole_number_from(std::uint64_t lo, std::uint64_t hi) {
  // Either maximum, unsigned or signed, only changes the wording to "or more"; the test against hi
  // below still applies.
  const bool unbounded = hi == std::numeric_limits<std::uint64_t>::max() ||
                         hi == static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  const std::string range = unbounded ? std::to_string(lo) + " or more"
                                      : std::to_string(lo) + " to " + std::to_string(hi);
  return CLI::Validator(
      [lo, hi, range, unbounded](std::string& text) -> std::string {
        const std::optional<std::uint64_t> v = textio::read_whole_number(text);
        // The empty optional is tested first, since *v may not be read without a value.
        if (!v || *v < lo || *v > hi) {
          return text + " is not a whole number " + (unbounded ? "of " : "from ") + range;
        }
        text = std::to_string(*v);  // no leading 0, which CLI11 reads as octal
        return {};
      },
      range);
}

// The callback keeps a reference to `into`, which must therefore live until parsing is done; the
// name and the form are copied.
CLI::Option* add_numbers(CLI::App& command, const std::string& name, std::vector<double>& into,
                         const std::string& description, std::size_t count,
                         const std::string& form) {
  CLI::Option* option = command.add_option_function<std::vector<std::string>>(
      name,
      [&into, name, count, form](const std::vector<std::string>& texts) {
        // Values already in the list, such as defaults, are replaced and not added to.
        into.clear();
        // Occurrences arrive together as several texts. Without this test, 1 and 2 given
        // separately would pass for the pair "1,2" when count is 2.
        if (count != 0 && texts.size() > 1) {
          throw CLI::ValidationError(name, "given " + std::to_string(texts.size()) + " times (" +
                                               texts.front() + " and " + texts.back() +
                                               "); give it once");
        }
        for (const std::string& text : texts) {
          std::size_t start = 0;
          for (;;) {
            const std::size_t comma = text.find(',', start);
            std::string piece =
                text.substr(start, comma == std::string::npos ? comma : comma - start);
            // A comma at the end is caught here as well: "5,10," gives 5 and 10, then start equals
            // the length of the text and substr returns an empty piece.
            if (piece.empty()) {
              throw CLI::ValidationError(name, "'" + text + "' holds an empty value: give " + form +
                                                   ", numbers separated by single commas");
            }
            double v = 0;
            // The widest bounds leave only finiteness to check, so any narrower range is up to the
            // caller.
            const std::string why = number_problem(piece, -std::numeric_limits<double>::max(),
                                                   std::numeric_limits<double>::max(), v);
            if (!why.empty()) {
              throw CLI::ValidationError(
                  name, count == 0 ? why
                                   : "'" + text + "' is not " + form + ": " + why + "; give " +
                                         std::to_string(count) + " numbers separated by a comma");
            }
            into.push_back(v);
            if (comma == std::string::npos) break;
            start = comma + 1;
          }
        }
        // At most one text gets here with a fixed count, so the size of `into` is the number of
        // pieces in it: "1,2,3" for a pair is refused as 3 values.
        if (count != 0 && into.size() != count) {
          throw CLI::ValidationError(name, "'" + (texts.empty() ? std::string() : texts.back()) +
                                               "' gives " + std::to_string(into.size()) +
                                               (into.size() == 1 ? " value" : " values") +
                                               " where " + form + " is " + std::to_string(count) +
                                               ", separated by a comma");
        }
      },
      description);
  // One text an occurrence (further words are the command's), every
  // occurrence kept.
  option->expected(1)
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->type_name(form);
  return option;
}

}  // namespace gaplimit::driver
