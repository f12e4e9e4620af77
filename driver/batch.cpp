/*
 * Computes an upper limit for each case of ULinput, at fixed settings and without background, and
 * writes one line per case to ULoutput. run opens both files, then loops: it reads a case over the
 * values of the one before, finds the number of events, checks their positions, sets the end
 * slots, calls UpperLim and writes the line. Counting comes before checking, because only the
 * positions up to the last event are checked. The end of the input ends the loop with status 0; an
 * exception ends it with 2.
 */
#include "driver/batch.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <optional>
#include <ostream>
#include <stdexcept>

#include "gaplimit/gaplimit.h"
#include "gaplimit/solver/upper_lim.h"
#include "gaplimit/tables/missing_table_hint.h"
#include "gaplimit/textio/fixed_format.h"
#include "gaplimit/textio/free_form_reader.h"
#include "gaplimit/textio/number_text.h"

namespace gaplimit::driver {
namespace {

constexpr double kCL = 0.9;
constexpr std::int64_t kIfmin = 1;  // fmin 0
constexpr double kMuB = 0.0;

// scalenum / scaleden with IEEE semantics: a zero denominator gives an
// infinity or a NaN, which the output line shows as such.
__attribute__((no_sanitize("float-divide-by-zero"))) double ieee_quotient(double a, double b) {
  return a / b;
}

// errno must still be that of the failed call, so call this directly after the failure.
std::string system_error_text(const std::string& name, const char* what) {
  return name + ": " + what + ": " + std::strerror(errno);
}

}  // namespace

using textio::number_text;

void check_positions(std::int64_t case_number, std::int64_t last_line, std::span<const double> fc,
                     std::int64_t n) {
  for (std::int64_t i = 1; i <= n; ++i) {
    const double v = fc[static_cast<std::size_t>(i)];
    std::string why;
    // Comes first because a NaN makes each comparison below false and would pass as a good
    // position.
    if (!std::isfinite(v)) {
      why = "is not a finite number";
    } else if (v < 0 || v > 1) {
      why = "lies outside [0, 1]";
    } else if (i > 1 && v < fc[static_cast<std::size_t>(i - 1)]) {
      why = "is below position " + std::to_string(i - 1) + ", " +
            number_text(fc[static_cast<std::size_t>(i - 1)]) + "; the positions must ascend";
    } else {
      continue;
    }
    throw std::invalid_argument("ULinput, case " + std::to_string(case_number) +
                                " (read up to line " + std::to_string(last_line) + "): position " +
                                std::to_string(i) + ", " + number_text(v) + ", " + why);
  }
}

std::int64_t count_events(std::span<const double> fc) {
  for (std::int64_t i = 1; i <= kPositions; ++i) {
    // Positions 0.2, 0.5, 1, 0 give N = 3: the search stops at the first value above the
    // threshold, and what follows is ignored.
    if (fc[static_cast<std::size_t>(i)] > kLastEventThreshold) return i;
  }
  return kPositions;
}

std::string output_line(double scaledmu, double tagval, std::int64_t iflag, std::int64_t n,
                        double mu) {
  return textio::format_exp(scaledmu, 12, 3, 'D') + textio::format_fixed(tagval, 7, 3) +
         textio::format_int(iflag, 4) + textio::format_int(n, 4) + textio::format_fixed(mu, 8, 3);
}

OutputFile::OutputFile(const std::filesystem::path& path) : name_(path.string()) {
  // Without O_CREAT a missing file is an error, and without O_TRUNC the old content stays until
  // write_line empties it.
  fd_ = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd_ < 0) throw std::runtime_error(system_error_text(name_, "cannot open for writing"));
}

OutputFile::~OutputFile() {
  if (fd_ >= 0) ::close(fd_);
}

void OutputFile::write_line(const std::string& text) {
  if (!written_) {
    // Nothing has been written yet, so the file offset is still 0 and the first line starts the
    // emptied file. written_ is set only after success.
    if (::ftruncate(fd_, 0) != 0)
      throw std::runtime_error(system_error_text(name_, "cannot empty"));
    written_ = true;
  }
  const std::string line = text + '\n';
  std::size_t done = 0;
  while (done < line.size()) {
    // write may take fewer bytes than asked: if 20 of the 36 bytes of a line go out, the next turn
    // sends the other 16. After EINTR nothing was taken, and the same bytes are tried again.
    const ssize_t n = ::write(fd_, line.data() + done, line.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error(system_error_text(name_, "cannot write"));
    }
    done += static_cast<std::size_t>(n);
  }
}

int run(std::ostream& err) {
  // Where a missing table is to be copied from: the tables the library finds.
  tables::missing_table_hint() = [] {
    try {
      // Looking for the tables can itself throw; the handler then gives a general text, so the
      // hint is still a string.
      return Tables::standard().directory().string();
    } catch (const std::exception&) {
      return std::string("data/ of the gaplimit source tree");
    }
  };
  // Optionals let the files be opened in a try block of their own, whose message explains the
  // batch job, and still live on into the loop below.
  std::optional<textio::FreeFormReader> opened;
  std::optional<OutputFile> opened_output;
  try {
    opened.emplace(textio::FreeFormReader::open("ULinput"));
    opened_output.emplace("ULoutput");
  } catch (const std::exception& e) {
    err << "gaplimit: " << e.what()
        << "\nWithout arguments gaplimit is the batch job: it reads the cases of ULinput and "
           "writes to ULoutput, both in the working directory; gaplimit --help shows the "
           "commands.\n"
        << std::flush;
    return 2;
  }
  try {
    textio::FreeFormReader& input = *opened;
    OutputFile& output = *opened_output;

    // The arrays persist from case to case: a slot that a case does not
    // supply (an empty value, or after a slash) keeps its last value. Before
    // the first case everything is 0.
    double scalenum = 0;
    double tagval = 0;
    double scaleden = 0;
    std::array<double, kPositions + 2> fc{};
    std::array<double, kPositions + 2> fb{};
    std::array<double, kCaseValues> values{};
    for (std::int64_t case_number = 1;; ++case_number) {
      // The reader gets the last values as its starting content, so slots it does not fill keep
      // them. Slots 0 to 2 hold the two scale factors and the tag between them; FC(1) to FC(318)
      // follow in slots 3 to 320.
      values[0] = scalenum;
      values[1] = tagval;
      values[2] = scaleden;
      std::copy_n(fc.begin() + 1, kPositions, values.begin() + 3);
      if (input.read(values) == textio::FreeFormReader::Outcome::end_of_file) return 0;
      scalenum = values[0];
      tagval = values[1];
      scaleden = values[2];
      std::copy_n(values.begin() + 3, kPositions, fc.begin() + 1);

      // UpperLim takes slots 0 to N+1, with 0 and 1 as the ends around the events.
      fc[0] = 0;
      const std::int64_t n = count_events(fc);
      check_positions(case_number, input.line_number(), fc, n);
      // N is at most 318, so this is at most slot 319, the last of the array. The 1 overwrites a
      // position read there and is carried into the next case if that case does not supply the
      // slot.
      fc[static_cast<std::size_t>(n + 1)] = 1;
      std::int64_t iflag = 0;
      const double mu = UpperLim(kCL, kIfmin, n, fc, kMuB, fb, iflag);
      // A limit of 2.5 with scalenum 3 and scaleden 2 gives 3.75; the line shows both the scaled
      // and the plain limit.
      const double scaledmu = mu * ieee_quotient(scalenum, scaleden);
      output.write_line(output_line(scaledmu, tagval, iflag, n, mu));
    }
  } catch (const std::exception& e) {
    err << "gaplimit: " << e.what() << std::endl;
    return 2;
  }
}

}  // namespace gaplimit::driver
