#pragma once
// Reader of the fixed-width fields of the table files.
//
// A layout is a list of fields, written as in "2F9.5,3I5,I9": Iw is an integer
// in w characters, Fw.d a real in w characters whose last d digits are
// decimals unless the field holds a decimal point; an exponent (E or D, then an
// optional sign and digits) may follow the digits of a real. Blanks inside a
// field are ignored and an all-blank field reads as 0. A line shorter than the
// fields reads the missing characters as blanks; characters after the last
// field used are ignored. Every read starts on a new line, and a read that
// needs more values than its layout holds goes on with the same layout on the
// following lines. Lines end with LF or CR LF; the last line may lack its end.
//
// Every failure throws InputError, whose message names the file, the line, the
// columns and the text found.
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace gaplimit::textio {

class InputError : public std::runtime_error {
 public:
  enum class Kind {
    cannot_open,     // the file is missing or unreadable
    malformed,       // a field that is not a number of its kind
    end_of_file,     // the file ends where a read needs more lines
    invalid_content  // well-formed numbers that the table cannot hold
  };

  // line and columns are 1-based; 0 when they do not apply.
  InputError(Kind kind, std::string file, std::int64_t line, int first_column, int last_column,
             std::string text, const std::string& message);

  Kind kind() const { return kind_; }
  const std::string& file() const { return file_; }
  std::int64_t line() const { return line_; }
  int first_column() const { return first_column_; }
  int last_column() const { return last_column_; }
  // The characters of the field as found in the file (for malformed fields and
  // refused values).
  const std::string& text() const { return text_; }

 private:
  Kind kind_;
  std::string file_;
  std::int64_t line_;
  int first_column_;
  int last_column_;
  std::string text_;
};

struct Field {
  enum class Kind { integer, real };
  Kind kind = Kind::real;
  int width = 1;
  int decimals = 0;  // implied decimals of a real field
};

class Layout {
 public:
  // "10F9.5", "F9.5,51I3", "2F9.5,3I5,I9"; a malformed layout is a programming
  // error and throws std::invalid_argument.
  explicit Layout(std::string_view text);
  const std::vector<Field>& fields() const { return fields_; }

 private:
  std::vector<Field> fields_;
};

// One value of a read, with the kind of the field it came from.
struct Value {
  Field::Kind kind = Field::Kind::real;
  std::int64_t integer = 0;  // integer fields
  double real = 0.0;         // real fields (correctly rounded to double)
  float single = 0.0f;       // real fields (correctly rounded to float)
};

namespace detail {
// Which conversions of the real fields a read needs.
enum class Want { both, real, single };
}  // namespace detail

class FixedWidthReader {
 public:
  // Reads the whole file; throws InputError(cannot_open) naming the path.
  static FixedWidthReader open(const std::filesystem::path& path);
  // name stands for the file in error messages.
  static FixedWidthReader from_string(std::string name, std::string content);

  const std::string& name() const { return name_; }
  // Number of the last line consumed (0 before the first read).
  std::int64_t line_number() const { return next_line_; }
  // True when no line is left to start a read on.
  bool at_end() const { return next_line_ >= static_cast<std::int64_t>(line_starts_.size()); }

  // Reads count values; an end of file before all are read throws
  // InputError(end_of_file). what names the quantity in messages ("cllev").
  std::vector<Value> read(const Layout& layout, std::size_t count, std::string_view what = {});
  // As read, but an end of file at the start of a needed line ends the read:
  // the values read so far are returned (fewer than count, perhaps none).
  std::vector<Value> read_partial(const Layout& layout, std::size_t count,
                                  std::string_view what = {});

  // Shorthands for layouts of one kind of field.
  std::vector<double> read_reals(const Layout& layout, std::size_t count,
                                 std::string_view what = {});
  std::vector<float> read_singles(const Layout& layout, std::size_t count,
                                  std::string_view what = {});
  std::vector<std::int64_t> read_integers(const Layout& layout, std::size_t count,
                                          std::string_view what = {});

  // An InputError(invalid_content) pointing at value `index` of the last read:
  // "<file>, line L, columns A-B (<what>): <message>: "<text>"".
  InputError refuse(std::size_t index, const std::string& message) const;
  // An InputError(invalid_content) naming the last line read, for a fault of
  // the file as a whole (too few records): "<file>, line L: <message>".
  InputError refuse_line(const std::string& message) const;

 private:
  struct Position {
    std::int64_t line;  // 0-based line index
    int first_column;   // 1-based
    int width;
  };

  FixedWidthReader(std::string name, std::string content);
  std::string_view line_text(std::int64_t index) const;
  std::vector<Value> read_values(const Layout& layout, std::size_t count, std::string_view what,
                                 bool partial, detail::Want want);
  std::string field_text(const Position& position) const;
  std::string where(std::int64_t line, int first_column, int last_column) const;

  std::string name_;
  std::string content_;
  std::vector<std::size_t> line_starts_;
  std::vector<std::size_t> line_ends_;  // without the line end
  std::int64_t next_line_ = 0;
  std::vector<Position> last_positions_;
  std::string last_what_;
};

}  // namespace gaplimit::textio
