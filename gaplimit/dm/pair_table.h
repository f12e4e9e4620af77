#pragma once
// Tables of number pairs, one pair a line, as the speed distribution and the
// quenching table are given: read from a file or a text, capped as every
// table file is, every refusal an InputError of the table's field.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace gaplimit::dm {

struct PairTableForm {
  const char* field;    // the InputError's field ("quenching")
  const char* columns;  // the two columns' names for a line without two ("E_nr_keV Y")
  const char* rows;     // what a row is, for the cap ("points")
  // Said after a fault of the file or its numbers (what else would be accepted).
  const char* read_hint = "";
};

struct PairColumns {
  std::vector<double> first, second;
  std::string source;  // the file's name, or the source given with a text
};

PairColumns read_pairs(const std::filesystem::path& path, const PairTableForm& form);
PairColumns parse_pairs(std::string_view text, std::string source, const PairTableForm& form);

}  // namespace gaplimit::dm
