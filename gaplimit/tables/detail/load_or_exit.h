#pragma once
// The shells' answer to a table file that cannot be read: the reader's
// message (file, line, columns, text) on standard error, exit status 2. A
// table that cannot be opened is named as the program's own message, with
// where the tables are looked for.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <system_error>

#include "gaplimit/tables/missing_table_hint.h"
#include "gaplimit/textio/fixed_width_reader.h"

namespace gaplimit::tables::detail {

inline constexpr int kTableFileExitStatus = 2;

template <class Load>
void load_or_exit(Load&& load) {
  try {
    load();
  } catch (const textio::InputError& error) {
    std::fflush(stdout);
    if (error.kind() == textio::InputError::Kind::cannot_open) {
      std::error_code ec;
      const std::filesystem::path here = std::filesystem::current_path(ec);
      std::cerr << "gaplimit: " << error.what()
                << "; the seven tables are read from the working directory"
                << (ec ? std::string() : ", " + here.string()) << ": copy them there from "
                << (missing_table_hint() ? missing_table_hint()()
                                         : std::string("data/ of the gaplimit source tree"))
                << "\n"
                << std::flush;
    } else {
      std::cerr << error.what() << '\n' << std::flush;
    }
    std::exit(kTableFileExitStatus);
  }
}

}  // namespace gaplimit::tables::detail
