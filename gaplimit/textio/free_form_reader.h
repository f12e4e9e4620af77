#pragma once
// Reader of free-form (list-directed) numbers, as in ULinput.
//
// Values are separated by blanks (spaces, tabs), by a comma with optional
// blanks around it, or by line ends; blank lines are skipped. A value is an
// integer, a fixed-point number or an exponent form with E or D (2, 0.25,
// 2.5E-1, 2.5D-1). r*v stands for r copies of v and r* for r empty values; an
// empty value (nothing between two commas, or a comma first in a read) leaves
// its target unchanged, and a slash ends the read leaving every target not yet
// read unchanged. Every read starts on a new line: once its last value (or a
// slash) has been read, the rest of that line is skipped. Lines end with LF or
// CR LF; the last line may lack its end.
//
// A token that is not a number throws textio::InputError (kind malformed),
// whose message names the file, the line, the columns and the token; a read
// error throws InputError (kind cannot_open) naming the file and the line.
#include <cstdint>
#include <filesystem>
#include <istream>
#include <memory>
#include <span>
#include <string>

#include "gaplimit/textio/fixed_width_reader.h"

namespace gaplimit::textio {

class FreeFormReader {
 public:
  enum class Outcome {
    complete,    // every target was reached (read or left empty)
    slash,       // a slash ended the read; the targets after it are unchanged
    end_of_file  // the input ended before the read was complete
  };

  // Opens path for reading; throws InputError(cannot_open) naming it.
  static FreeFormReader open(const std::filesystem::path& path);
  // Reads from a copy of text; name stands for the input in messages.
  static FreeFormReader from_string(std::string name, std::string text);
  // Reads from a stream that the caller keeps alive.
  FreeFormReader(std::string name, std::istream& in);

  FreeFormReader(FreeFormReader&&) noexcept;
  FreeFormReader& operator=(FreeFormReader&&) noexcept;
  ~FreeFormReader();

  // One read of targets.size() values, starting on a new line. Targets that
  // receive an empty value or lie after a slash keep what they held. After
  // end_of_file the targets reached so far have been written.
  Outcome read(std::span<double> targets);

  const std::string& name() const { return name_; }
  // Number of the last line consumed (0 before the first read).
  std::int64_t line_number() const { return line_number_; }

 private:
  bool next_line();
  [[noreturn]] void malformed(std::size_t first, std::size_t last, const std::string& why) const;
  double parse_number(std::size_t first, std::size_t last) const;

  std::string name_;
  std::unique_ptr<std::istream> owned_;
  std::istream* in_ = nullptr;
  std::string line_;
  std::size_t pos_ = 0;
  bool have_line_ = false;
  std::int64_t line_number_ = 0;
};

}  // namespace gaplimit::textio
