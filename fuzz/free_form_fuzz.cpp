// The free-form reader of ULinput on any bytes: every read either completes,
// stops at a slash or at the end, or refuses with a message that names the
// line and columns. Windows line ends and a missing final newline change
// nothing: the same text read with LF, with CR LF and without its last line
// end gives the same values and the same message.
#include <bit>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "gaplimit/textio/free_form_reader.h"

namespace {

using gaplimit::fuzz::with_crlf;

using gaplimit::textio::FreeFormReader;
using gaplimit::textio::InputError;

struct Transcript {
  std::vector<int> outcomes;
  std::vector<std::uint64_t> values;  // the targets after every read, as bits
  std::string error;

  bool operator==(const Transcript&) const = default;
};

// Reads cases of `width` values until the end, as the driver does: the
// targets persist from read to read.
Transcript transcript(std::string_view text, std::size_t width) {
  Transcript t;
  FreeFormReader in = FreeFormReader::from_string("ULinput", std::string(text));
  std::vector<double> targets(width, -7.25);
  try {
    for (;;) {
      const FreeFormReader::Outcome outcome = in.read(targets);
      t.outcomes.push_back(static_cast<int>(outcome));
      for (const double v : targets) t.values.push_back(std::bit_cast<std::uint64_t>(v));
      if (outcome == FreeFormReader::Outcome::end_of_file) break;
    }
  } catch (const InputError& e) {
    const std::string_view message = e.what();
    gaplimit::fuzz::expect(message.starts_with("ULinput, line ") && e.line() >= 1 &&
                               e.first_column() >= 1 && e.last_column() >= e.first_column(),
                           "refusal without line and columns: " + std::string(message));
    t.error = message;
  }
  return t;
}

// Ends with the line end of a line that holds something: without that line
// end the file has the same lines (an empty last line would go).
bool ends_a_line(std::string_view text) {
  return text.size() >= 2 && text.ends_with('\n') && text[text.size() - 2] != '\n';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = gaplimit::fuzz::as_text(data, size);
  const bool plain = text.find('\r') == std::string_view::npos;
  for (const std::size_t width : {std::size_t{321}, std::size_t{7}}) {
    const Transcript lf = transcript(text, width);
    if (!plain) continue;
    gaplimit::fuzz::expect(transcript(with_crlf(text), width) == lf,
                           "CR LF line ends read differently");
    if (ends_a_line(text)) {
      gaplimit::fuzz::expect(transcript(text.substr(0, text.size() - 1), width) == lf,
                             "a missing final newline reads differently");
    }
  }
  return 0;
}
