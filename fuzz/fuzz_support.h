#pragma once
// What the fuzz targets share: a scratch directory per process for the table
// files, the check that a refusal explains itself, and a failure that stops
// the fuzzer with a message.
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <string_view>

#include "gaplimit/textio/fixed_width_reader.h"

namespace gaplimit::fuzz {

// A broken property: libFuzzer records the input as a crash.
[[noreturn]] inline void fail(const std::string& what) {
  std::fprintf(stderr, "fuzz property broken: %s\n", what.c_str());
  std::abort();
}

inline void expect(bool ok, const std::string& what) {
  if (!ok) fail(what);
}

// tmpfs when there is one: every input is written once as a file.
class Scratch {
 public:
  Scratch() {
    std::filesystem::path base = "/dev/shm";
    if (!std::filesystem::is_directory(base)) base = std::filesystem::temp_directory_path();
    std::string templ = (base / "gaplimit-fuzz-XXXXXX").string();
    if (mkdtemp(templ.data()) == nullptr) fail("mkdtemp failed");
    path_ = templ;
  }
  ~Scratch() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  const std::filesystem::path& path() const { return path_; }

  std::filesystem::path write(std::string_view name, std::string_view content) const {
    const std::filesystem::path file = path_ / name;
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    out.close();
    if (!out) fail("cannot write " + file.string());
    return file;
  }

 private:
  std::filesystem::path path_;
};

inline Scratch& scratch() {
  static Scratch s;
  return s;
}

// A refusal names the file and the line (and, for a field, its columns), as
// the shells print it to the user; only an empty file has no line to name.
inline void check_refusal(const textio::InputError& e, const std::filesystem::path& file,
                          std::string_view content) {
  const std::string_view message = e.what();
  expect(message.starts_with(file.string() + ", line "),
         "refusal without file and line: " + std::string(message));
  expect(e.kind() != textio::InputError::Kind::cannot_open, "a written file cannot be opened");
  expect(e.line() >= 1 || content.empty(),
         "refusal without a line number: " + std::string(message));
  if (e.first_column() > 0) {
    expect(e.last_column() >= e.first_column(), "columns out of order: " + std::string(message));
  }
}

// Routines under test may print their own messages; libFuzzer reports on
// standard error.
inline void quiet_stdout() {
  if (std::freopen("/dev/null", "w", stdout) == nullptr) fail("cannot silence standard output");
}

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The text with every LF written as CR LF.
inline std::string with_crlf(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 2);
  for (const char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
inline constexpr double kInf = std::numeric_limits<double>::infinity();

}  // namespace gaplimit::fuzz
