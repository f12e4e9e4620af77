/*
 * Turns a limit result and its context into the two forms the command line prints, a readable
 * summary and one JSON object. Both take optional context values (scale, energies, background)
 * through the same tests, so a value that was not given leaves no line or key for itself, except
 * that the summary calls a missing background unknown. The JSON goes member by member through a
 * small writer that tracks commas and nesting, so the order of calls is the order of keys. Numbers
 * are rounded for the summary and kept at full precision in the JSON.
 */
#include "driver/result_report.h"

#include <cmath>
#include <cstdio>
#include <sstream>

#include "gaplimit/search/energy_search.h"
#include "gaplimit/spectrum/number_table.h"
#include "gaplimit/textio/number_text.h"

namespace gaplimit::driver {

namespace {

// Collects the members of one object in out_; text() adds the outer braces, which is why depth_
// starts at 1. One first_ flag serves all levels: after a nested object closes, its parent has at
// least that member, so the flag can simply become false.
class JsonWriter {
 public:
  // Every value writer starts here, so the comma before a member is written when the next one
  // begins and none trails the last. The key is not escaped and must be plain text.
  void key(const std::string& k) {
    comma();
    out_ << indent() << '"' << k << "\": ";
  }
  void open(const std::string& k) {
    key(k);
    out_ << "{\n";
    ++depth_;
    // The first member inside the new braces must not be preceded by a comma.
    first_ = true;
  }
  void close() {
    out_ << "\n";
    --depth_;
    out_ << indent() << "}";
    first_ = false;
  }
  void number(const std::string& k, double v) {
    key(k);
    out_ << json_number(v);
  }
  void integer(const std::string& k, std::int64_t v) {
    key(k);
    out_ << v;
  }
  void boolean(const std::string& k, bool v) {
    key(k);
    out_ << (v ? "true" : "false");
  }
  void numbers(const std::string& k, const std::vector<double>& v) {
    key(k);
    out_ << '[';
    for (std::size_t i = 0; i < v.size(); ++i) out_ << (i ? ", " : "") << json_number(v[i]);
    out_ << ']';
  }
  void string(const std::string& k, const std::string& v) {
    key(k);
    out_ << '"';
    for (const char ch : v) {
      if (ch == '"' || ch == '\\') out_ << '\\';
      out_ << ch;
    }
    out_ << '"';
  }
  std::string text() { return "{\n" + out_.str() + "\n}\n"; }

 private:
  void comma() {
    if (!first_) out_ << ",\n";
    first_ = false;
  }
  std::string indent() const { return std::string(2 * static_cast<std::size_t>(depth_), ' '); }

  std::ostringstream out_;
  int depth_ = 1;
  bool first_ = true;
};

}  // namespace

// JSON has no literal for an infinity or a not-a-number, so printing one would make the whole
// object unreadable to a parser.
std::string json_number(double v) {
  return std::isfinite(v) ? textio::number_text(v) : "null";
}

// Needs context.energies: value() throws std::bad_optional_access without it, so both reports test
// the optional first.
double interval_energy(const ReportContext& context, std::int64_t index) {
  return search::interval_energy(context.energies.value(), context.emin, context.emax, index);
}

std::vector<std::string> status_lines(const Result& r) {
  return status_report(r);
}

std::string summary_text(const Result& r, const ReportContext& c) {
  std::ostringstream out;
  out << "upper limit at " << short_number(100 * c.cl) << "% confidence: " << short_number(r.mu)
      << " expected signal events\n";
  // With a scale of 0.5 and a limit of 4 events, the scaled limit is 2.
  if (c.scale) {
    out << "scaled limit: " << short_number(*c.scale * r.mu) << " (" << short_number(*c.scale)
        << " per expected event)\n";
  }
  out << "events: " << r.events;
  if (c.energies) out << " in [" << short_number(c.emin) << ", " << short_number(c.emax) << "]";
  out << "\n";
  if (!c.events_read.empty()) out << "  read: " << c.events_read << "\n";
  out << "background: ";
  if (c.mu_background) {
    out << short_number(*c.mu_background) << " expected, subtracted\n";
  } else {
    out << "unknown\n";
  }
  static const char* const kFmin[] = {"0", "0.01", "0.02", "0.05", "0.1", "0.2", "0.5"};
  out << "smallest interval admitted: Ifmin " << c.ifmin;
  // ifmin counts from 1 and the table from 0: 1 shows "0" and 7 shows "0.5". The test keeps any
  // other value from reading outside the table; such a value is printed alone.
  if (c.ifmin >= 1 && c.ifmin <= 7) out << " (" << kFmin[c.ifmin - 1] << " of the signal)";
  out << "\n";
  const Interval& i = r.interval;
  // Indices 1 to r.events are events, and the two beyond them are the ends of the range: with 3
  // events, 0 is the lower end and 4 the upper.
  const auto end = [&r](std::int64_t index) {
    if (index == 0) return std::string("the lower end");
    if (index == r.events + 1) return std::string("the upper end");
    return "event " + std::to_string(index);
  };
  out << "interval that set the limit: from " << end(i.lower_index) << " to " << end(i.upper_index)
      << ", " << i.events << " event" << (i.events == 1 ? "" : "s") << " inside\n";
  if (c.energies) {
    out << "  energies " << short_number(interval_energy(c, i.lower_index)) << " to "
        << short_number(interval_energy(c, i.upper_index)) << "\n";
  }
  out << "  fractions " << short_number(i.lower) << " to " << short_number(i.upper)
      << " of the signal\n";
  if (!r.further_roots.empty()) {
    out << "further roots:";
    for (double v : r.further_roots) out << " " << short_number(v);
    out << "\n";
  }
  out << "status " << r.status << ":\n";
  for (const std::string& line : status_lines(r)) out << line << "\n";
  return out.str();
}

std::string json_text(const Result& r, const ReportContext& c) {
  JsonWriter w;
  w.number("mu", r.mu);
  if (c.scale) {
    w.number("scale", *c.scale);
    w.number("scaled_mu", *c.scale * r.mu);
  }
  w.integer("events", r.events);
  w.open("interval");
  w.integer("lower_index", r.interval.lower_index);
  w.integer("upper_index", r.interval.upper_index);
  w.number("lower", r.interval.lower);
  w.number("upper", r.interval.upper);
  w.integer("events", r.interval.events);
  if (c.energies) {
    w.number("lower_energy", interval_energy(c, r.interval.lower_index));
    w.number("upper_energy", interval_energy(c, r.interval.upper_index));
  }
  // Has to come before the next key, or the remaining fields would land inside "interval".
  w.close();
  w.numbers("further_roots", r.further_roots);
  w.integer("status", r.status);
  w.boolean("iteration_not_converged", r.iteration_not_converged);
  w.integer("iteration_statuses", r.iteration_statuses);
  w.integer("chosen_interval_status", r.chosen_interval_status);
  w.boolean("root_search_failed", r.root_search_failed);
  w.boolean("all_totals_excluded", r.all_totals_excluded);
  w.boolean("background_excluded", r.background_excluded);
  w.boolean("several_roots", r.several_roots);
  w.number("root_path_mu", r.root_path_mu);
  w.boolean("root_path_differs", r.root_path_differs);
  w.string("remarks", brief_report(r));
  w.number("cl", c.cl);
  w.integer("ifmin", c.ifmin);
  if (c.mu_background) w.number("mu_background", *c.mu_background);
  return w.text();
}

}  // namespace gaplimit::driver
