#pragma once
// The batch program: cases from ULinput, one line each to ULoutput, both in the
// working directory.
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <span>
#include <string>

namespace gaplimit::driver {

inline constexpr std::int64_t kPositions = 318;  // event positions per case
inline constexpr std::int64_t kCaseValues = 3 + kPositions;
// 0.9999 rounded to single precision: a position above it is the last event.
inline constexpr double kLastEventThreshold = 0.9998999834060669;

// N: the index of the first of FC(1..318) above the threshold (that position
// counts as the last event), or 318. A not-a-number never counts as above.
// fc holds slots 0..319.
std::int64_t count_events(std::span<const double> fc);

// Refuses a case whose positions FC(1..N) are not finite, lie outside [0, 1]
// or descend (ties are allowed): throws std::invalid_argument naming the case
// number (from 1), the last line of ULinput it was read from, the position's
// index (from 1) and its value. The first position at fault is named.
void check_positions(std::int64_t case_number, std::int64_t last_line, std::span<const double> fc,
                     std::int64_t n);

// The 35-character line: scaled limit (D12.3), tag (F7.3), Iflag (I4), N (I4)
// and limit (F8.3), without the line end.
std::string output_line(double scaledmu, double tagval, std::int64_t iflag, std::int64_t n,
                        double mu);

// ULoutput, which must exist. Nothing is written to it until the first line:
// that write first empties the file, so a run that writes no line leaves it
// as it was and old content never survives after new lines. Every line goes
// out in one write, so lines already written survive any later failure whole.
class OutputFile {
 public:
  // Throws std::runtime_error naming the file when it cannot be opened.
  explicit OutputFile(const std::filesystem::path& path);
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();

  // Writes text and a line end; throws std::runtime_error on failure.
  void write_line(const std::string& text);

 private:
  std::string name_;
  int fd_ = -1;
  bool written_ = false;
};

// Runs the batch job in the working directory; returns the exit status (0 at
// the end of ULinput, 2 after an input or output error or a case refused by
// check_positions, reported on err; the lines already written stay). The fatal argument checks
// under UpperLim end the process themselves.
int run(std::ostream& err);

}  // namespace gaplimit::driver
