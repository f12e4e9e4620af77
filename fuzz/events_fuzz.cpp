// The events reader of gaplimit limit on any bytes, through the number
// tables it is built on: every read either gives at most 149,999 finite,
// ascending events, each with the line it came from, or refuses with a
// message that names the source and, but for a bad --column, the line.
// CR LF line ends read as LF. The first byte picks the column (by number or
// by the name "e" of a header) and the lines skipped.
#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>

#include "driver/command_inputs.h"
#include "driver/subcommand.h"
#include "fuzz/fuzz_support.h"
#include "gaplimit/spectrum/number_table.h"

namespace {

using gaplimit::fuzz::expect;
using gaplimit::fuzz::with_crlf;

struct Outcome {
  std::string error;
  gaplimit::driver::Events events;
};

Outcome read(std::string_view text, const gaplimit::driver::EventColumn& column) {
  std::istringstream in{std::string(text)};
  Outcome o;
  try {
    o.events = gaplimit::driver::read_events("-", column, in);
  } catch (const gaplimit::SpectrumError& e) {
    o.error = e.what();
    expect(o.error.starts_with("standard input, line ") || o.error.starts_with("standard input: "),
           "refusal without the source: " + o.error);
  } catch (const gaplimit::driver::CommandError& e) {
    o.error = e.what();
    expect(o.error.find("standard input") != std::string::npos || o.error.starts_with("--column "),
           "refusal without the source: " + o.error);
  }
  return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  gaplimit::driver::EventColumn column;
  const unsigned pick = data[0];
  column.column = (pick & 4) != 0 ? "e" : std::to_string(1 + (pick & 3));
  column.skip_header = (pick >> 3) & 3;
  const std::string_view text = gaplimit::fuzz::as_text(data + 1, size - 1);
  const Outcome o = read(text, column);
  if (o.error.empty()) {
    const auto& e = o.events;
    expect(e.values.size() <= gaplimit::driver::kMaxEvents, "more events than the cap");
    expect(e.values.size() == e.lines.size(), "an event without its line");
    for (std::size_t i = 0; i < e.values.size(); ++i) {
      expect(std::isfinite(e.values[i]), "an event not finite");
      expect(i == 0 || e.values[i - 1] <= e.values[i], "events not ascending");
      expect(e.lines[i] > column.skip_header, "an event from a skipped line");
    }
    expect(e.columns_min <= e.columns_max, "columns out of order");
  }
  // Line ends: CR LF reads as LF wherever no CR was there before.
  if (text.find('\r') == std::string_view::npos && text.size() < 100000) {
    const Outcome crlf = read(with_crlf(text), column);
    expect(crlf.error == o.error, "CR LF refused differently: " + crlf.error + " | " + o.error);
    expect(crlf.events.values == o.events.values, "CR LF read differently");
  }
  return 0;
}
