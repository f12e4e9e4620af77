#include "gaplimit/textio/fixed_format.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <system_error>

#include "gaplimit/textio/number_text.h"

namespace gaplimit::textio {
namespace {

std::string stars(int width) {
  return std::string(static_cast<std::size_t>(width), '*');
}

// Right-justifies text in width, or asterisks when it does not fit.
std::string justify(const std::string& text, int width) {
  if (width <= 0) return {};
  const auto w = static_cast<std::size_t>(width);
  if (text.size() > w) return stars(width);
  return std::string(w - text.size(), ' ') + text;
}

// Infinity and NaN are written as words; an empty string for finite values.
std::string special_word(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-Infinity" : "Infinity";
  return {};
}

// Correctly rounded decimal digits of |value|: to_chars rounds the exact binary value.
std::string to_chars_string(double value, std::chars_format form, int precision) {
  char buf[400];
  const auto res = std::to_chars(buf, buf + sizeof buf, value, form, precision);
  if (res.ec != std::errc{}) return {};
  return std::string(buf, res.ptr);
}

// Exponent field: letter, sign and two digits, or sign and three digits without the letter.
std::string exponent_text(int exponent, char letter) {
  const char sign = exponent < 0 ? '-' : '+';
  const int mag = std::abs(exponent);
  char buf[16];
  if (mag > 99) {
    std::snprintf(buf, sizeof buf, "%c%03d", sign, mag);
  } else {
    std::snprintf(buf, sizeof buf, "%c%c%02d", letter, sign, mag);
  }
  return buf;
}

// Splits the scientific form of |value| with `digits` significant digits into the
// digit string and the decimal exponent of its first digit.
void scientific_digits(double magnitude, int digits, std::string& mantissa, int& exponent) {
  const std::string sci =
      to_chars_string(magnitude, std::chars_format::scientific, digits > 0 ? digits - 1 : 0);
  const auto epos = sci.find('e');
  mantissa.clear();
  for (std::size_t i = 0; i < epos; ++i) {
    if (sci[i] != '.') mantissa.push_back(sci[i]);
  }
  exponent = std::atoi(sci.c_str() + epos + 1);
  if (magnitude == 0.0) exponent = 0;
}

}  // namespace

std::string format_int(std::int64_t value, int width) {
  return justify(std::to_string(value), width);
}

std::string format_fixed(double value, int width, int decimals) {
  if (const std::string word = special_word(value); !word.empty()) return justify(word, width);
  const bool negative = std::signbit(value);
  std::string digits = to_chars_string(std::fabs(value), std::chars_format::fixed, decimals);
  if (decimals == 0) digits += '.';
  // The sign and the digits appended one after the other: GCC 12 sees a
  // false -Wrestrict overlap in `"-" + std::string&&` when it is inlined.
  std::string text = negative ? "-" : "";
  // The leading zero of a magnitude below 1 is optional and gives way first.
  if (width >= 0 && text.size() + digits.size() > static_cast<std::size_t>(width) &&
      digits.size() > 1 && digits[0] == '0' && digits[1] == '.') {
    text.append(digits, 1);
  } else {
    text += digits;
  }
  return justify(text, width);
}

std::string format_exp(double value, int width, int decimals, char letter) {
  if (const std::string word = special_word(value); !word.empty()) return justify(word, width);
  const bool negative = std::signbit(value);
  std::string mantissa;
  int exponent = 0;
  scientific_digits(std::fabs(value), decimals, mantissa, exponent);
  // 0.d1d2...dd times 10^(e+1) for the value d1.d2...dd times 10^e.
  const int exp_out = value == 0.0 ? 0 : exponent + 1;
  const std::string sign = negative ? "-" : "";
  const std::string tail = "." + mantissa + exponent_text(exp_out, letter);
  std::string text = sign + "0" + tail;
  if (width >= 0 && text.size() > static_cast<std::size_t>(width)) text = sign + tail;
  return justify(text, width);
}

std::string format_exp_scaled(double value, int width, int decimals, char letter) {
  if (const std::string word = special_word(value); !word.empty()) return justify(word, width);
  const bool negative = std::signbit(value);
  std::string mantissa;
  int exponent = 0;
  scientific_digits(std::fabs(value), decimals + 1, mantissa, exponent);
  std::string text = negative ? "-" : "";
  text += mantissa.substr(0, 1);
  text += '.';
  text += mantissa.substr(1);
  text += exponent_text(exponent, letter);
  return justify(text, width);
}

std::string free_format(const std::vector<FreeItem>& items) {
  std::string line;
  for (const FreeItem& item : items) {
    std::string text;
    if (const auto* i = std::get_if<std::int64_t>(&item)) {
      text = std::to_string(*i);
    } else if (const auto* d = std::get_if<double>(&item)) {
      text = special_word(*d);
      if (text.empty()) text = number_text(*d);
    } else {
      text = std::get<std::string_view>(item);
    }
    // One blank between items, unless a text brings its own spacing or starts
    // with a comma.
    if (!line.empty() && !text.empty() && line.back() != ' ' && text.front() != ' ' &&
        text.front() != ',') {
      line += ' ';
    }
    line += text;
  }
  return line;
}

namespace {
thread_local LineCapture* current_capture = nullptr;
}  // namespace

LineCapture::LineCapture() : previous_(current_capture) {
  current_capture = this;
}

LineCapture::~LineCapture() {
  current_capture = previous_;
}

void write_line(std::string_view line) {
  if (current_capture != nullptr) {
    current_capture->lines_.emplace_back(line);
    return;
  }
  static std::mutex mutex;
  const std::lock_guard<std::mutex> lock(mutex);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace gaplimit::textio
