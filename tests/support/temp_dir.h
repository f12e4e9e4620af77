#pragma once
// A fresh directory under the system's temporary directory for a test's
// files, and reading a file whole.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>

namespace gaplimit::testing {

// The bytes of the file at path; empty when it cannot be read.
inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A directory of its own ("gaplimit-<tag>-XXXXXX"), removed at the end by the
// process that made it: a forked child (a death test's, say) exits through
// the same destructors and must leave it to the parent.
class TempDir {
 public:
  explicit TempDir(const std::string& tag = "test") : owner_(::getpid()) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / ("gaplimit-" + tag + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    if (::getpid() != owner_) return;
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

  std::filesystem::path write(const std::string& name, const std::string& content) const {
    const std::filesystem::path to = path_ / name;
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) throw std::runtime_error("cannot write " + to.string());
    return to;
  }
  std::string read(const std::string& name) const {
    const std::filesystem::path from = path_ / name;
    std::ifstream in(from, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + from.string());
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  bool exists(const std::string& name) const { return std::filesystem::exists(path_ / name); }
  void remove(const std::string& name) const { std::filesystem::remove(path_ / name); }

 private:
  std::filesystem::path path_;
  pid_t owner_;
};

}  // namespace gaplimit::testing
