// Tables: loading, and the search order of Tables::standard().
#include <dlfcn.h>
#include <link.h>

#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "gaplimit/api/build_config.h"
#include "gaplimit/api/internal.h"
#include "gaplimit/api/module_tables.h"
#include "gaplimit/textio/fixed_width_reader.h"

namespace gaplimit {
namespace {

namespace fs = std::filesystem;

std::shared_ptr<const Tables::Loaded> load_directory(const fs::path& dir) {
  auto loaded = std::make_shared<Tables::Loaded>();
  loaded->directory = dir;
  try {
    loaded->tables = solver::LoadedTables::load(dir);
  } catch (const textio::InputError& e) {
    // The reader's message names the file, the line and the columns.
    throw TableError(e.what());
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    throw TableError("gaplimit: the tables in " + dir.string() + " cannot be used: " + e.what());
  }
  return loaded;
}

bool directory_exists(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

// The file that holds this library's code: the shared library, or the
// program it is linked into.
struct Module {
  fs::path file;
  bool is_program = false;
};

Module this_module() {
  Module m;
  Dl_info info{};
  void* extra = nullptr;
  if (dladdr1(reinterpret_cast<void*>(&this_module), &info, &extra, RTLD_DL_LINKMAP) != 0 &&
      extra != nullptr) {
    const auto* map = static_cast<const struct link_map*>(extra);
    if (map->l_name != nullptr && map->l_name[0] != '\0') {
      m.file = map->l_name;
    } else {
      m.is_program = true;
    }
  }
  if (m.file.empty()) {
    m.is_program = true;
    std::error_code ec;
    m.file = fs::read_symlink("/proc/self/exe", ec);
  }
  std::error_code ec;
  if (!m.file.empty()) {
    const fs::path canonical = fs::weakly_canonical(m.file, ec);
    if (!ec) m.file = canonical;
  }
  return m;
}

bool inside(const fs::path& file, const fs::path& dir) {
  std::error_code ec;
  const fs::path d = fs::weakly_canonical(dir, ec);
  if (ec || d.empty()) return false;
  auto f = file.begin();
  for (auto it = d.begin(); it != d.end(); ++it, ++f) {
    if (it->empty()) continue;  // a trailing separator
    if (f == file.end() || *f != *it) return false;
  }
  return true;
}

// The directory set_module_tables named, if any.
struct ModuleTables {
  std::mutex mutex;
  fs::path dir;
};

ModuleTables& module_tables() {
  static ModuleTables m;
  return m;
}

fs::path module_tables_dir() {
  ModuleTables& m = module_tables();
  std::lock_guard lock(m.mutex);
  return m.dir;
}

}  // namespace

Tables Tables::load(const std::filesystem::path& dir) {
  return Tables(load_directory(dir));
}

Tables Tables::standard() {
  // Loaded at the first call that succeeds, once for all threads; a call that
  // fails throws and the next one tries again.
  static const std::shared_ptr<const Loaded> loaded = load_directory(api::standard_directory());
  return Tables(loaded);
}

const std::filesystem::path& Tables::directory() const {
  return loaded_->directory;
}

namespace api {

void set_module_tables(const std::filesystem::path& dir) {
  ModuleTables& m = module_tables();
  std::lock_guard lock(m.mutex);
  m.dir = dir.lexically_normal();
}

const Tables::Loaded& tables_for(const Options& options) {
  if (options.tables) return options.tables->loaded();
  static const Tables standard = Tables::standard();
  return standard.loaded();
}

fs::path standard_directory() {
  // 1. GAPLIMIT_DATA, when set, is the answer: a directory named on purpose
  // is never passed over for another one.
  if (const char* env = std::getenv("GAPLIMIT_DATA"); env != nullptr && env[0] != '\0') {
    return fs::path(env);
  }
  std::vector<std::string> tried = {"GAPLIMIT_DATA (not set)"};
  // 2. The installed tables of a module that holds the library, as it named them.
  if (const fs::path dir = module_tables_dir(); !dir.empty() && directory_exists(dir)) return dir;
  const Module module = this_module();
  // 2. The installed tables beside the installed library (or program).
  const std::string relative = module.is_program ? build::kDataFromBinDir : build::kDataFromLibDir;
  if (!module.file.empty() && !relative.empty()) {
    const fs::path candidate = (module.file.parent_path() / relative).lexically_normal();
    if (directory_exists(candidate)) return candidate;
    tried.push_back(candidate.string());
  }
  // 3. A build that is not installed: the source tree's data/.
  if (!module.file.empty() && inside(module.file, build::kBinaryDir)) {
    if (directory_exists(build::kSourceDataDir)) return build::kSourceDataDir;
    tried.push_back(build::kSourceDataDir);
  } else {
    // 4. Installed under the prefix the build was configured with.
    if (directory_exists(build::kConfiguredDataDir)) return build::kConfiguredDataDir;
    tried.push_back(build::kConfiguredDataDir);
  }
  std::string message = "gaplimit: no tables found; tried";
  for (std::size_t i = 0; i < tried.size(); ++i) message += (i == 0 ? " " : ", ") + tried[i];
  message +=
      ". Set GAPLIMIT_DATA to the directory of the seven tables, or pass "
      "gaplimit::Tables::load(dir) in Options::tables.";
  throw TableError(message);
}

}  // namespace api
}  // namespace gaplimit
