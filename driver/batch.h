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
// the end of ULinput, non-zero after an input or output error, reported on
// err). The fatal argument checks under UpperLim end the process themselves.
int run(std::ostream& err);

}  // namespace gaplimit::driver
