#pragma once
// The checks of numeric options, the same in every command of every program
// (gaplimit, gaplimit-tables, gaplimit-coverage): each reads the option's text
// with textio::read_number or read_whole_number, refuses what they do not
// read or what lies outside the range allowed, saying the value and the
// range, and hands CLI11 an exact form of the value. CLI11's own conversion
// would otherwise read hexadecimal and octal ("010" as 8), blanks and
// negative counts (as 2^64 - 1), and its range messages print 309 digits for
// the largest double. Give them with ->transform: ->check hands them a copy
// of the text, and CLI11 would then convert what it was given.
#include <CLI/CLI.hpp>
#include <cstdint>
#include <string>
#include <vector>

namespace gaplimit::driver {

// "X is not a number", with what to do: the decimal forms, and where X names
// a file, that it was taken for the option's value.
std::string not_a_number_text(const std::string& text);

// "from 0.8 to 0.995", "of 0 or more", "of 0 or less".
std::string bounds_text(double lo, double hi);

// Why text is not a number from lo to hi ("" when it is one, in v).
std::string number_problem(const std::string& text, double lo, double hi, double& v);

// A number from lo to hi (finite: inf and nan are refused whatever the
// range).
CLI::Validator number_from(double lo, double hi);

// Any finite number.
CLI::Validator finite_number();

// A whole number from lo to hi, in decimal digits.
CLI::Validator whole_number_from(std::uint64_t lo, std::uint64_t hi);

// An option of numbers separated by commas, "A,B,C", read strictly: every
// piece a number as number_from reads it (finite), none empty. `count` is
// how many the option takes (0: one or more; then it may be repeated, each
// occurrence adding its values); `form` shows them ("LO,HI").
CLI::Option* add_numbers(CLI::App& command, const std::string& name, std::vector<double>& into,
                         const std::string& description, std::size_t count,
                         const std::string& form);

}  // namespace gaplimit::driver
