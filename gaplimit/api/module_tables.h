#pragma once
// For a module that holds the library and ships its own tables (the Python
// package): it names their directory once, at import, and Tables::standard()
// takes it as the installed tables. Not installed: no program needs it.
#include <filesystem>

namespace gaplimit::api {

// dir: the module's installed tables; used when it is a directory and
// GAPLIMIT_DATA is not set.
void set_module_tables(const std::filesystem::path& dir);

}  // namespace gaplimit::api
