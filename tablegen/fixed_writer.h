#pragma once
// Fixed-width fields for the table files: Fw.d with the decimal point written
// (the readers take a written point as it stands) and Iw. A value that does not
// fit its field is a bug in the table and throws.
#include <cstdint>
#include <string>

namespace gaplimit::tablegen {

std::string fixed_field(double value, int width, int decimals);
std::string int_field(std::int64_t value, int width);
// The value as the file will hold it: rounded to `decimals` decimals.
double rounded(double value, int decimals);

// A figure for a report line: three significant digits.
std::string report_number(double value);

// The note that generated files carry where their reader ignores the text.
std::string generated_note();

}  // namespace gaplimit::tablegen
