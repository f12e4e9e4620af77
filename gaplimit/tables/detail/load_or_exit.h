#pragma once
// The shells' answer to a table file that cannot be read: the reader's
// message (file, line, columns, text) on standard error, exit status 2.
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "gaplimit/textio/fixed_width_reader.h"

namespace gaplimit::tables::detail {

inline constexpr int kTableFileExitStatus = 2;

template <class Load>
void load_or_exit(Load&& load) {
  try {
    load();
  } catch (const textio::InputError& error) {
    std::fflush(stdout);
    std::cerr << error.what() << '\n' << std::flush;
    std::exit(kTableFileExitStatus);
  }
}

}  // namespace gaplimit::tables::detail
