#pragma once
// Finished records of one run, one file per record in a directory named after
// the run's fingerprint. A record file is written to a temporary name of its
// writer's own, flushed to disk and renamed, so a record is either complete or
// absent: an interrupted run finds the records it had finished, and runs on
// many machines may share the directory (two writers of one record write the
// same bytes; the last rename wins). Files whose name is not a record's
// (temporaries a killed run left) are never read.
//
// Record file: "GLREC001", record index and value count (uint64), the values
// (double), "GLRECEND"; native byte order.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace gaplimit::tablegen {

class RecordStore {
 public:
  // Creates dir if needed and writes description (the run's parameters) to
  // dir/run.json; if dir/run.json exists with another content, throws.
  RecordStore(std::filesystem::path dir, const std::string& description);

  const std::filesystem::path& dir() const { return dir_; }
  bool has(std::size_t record) const;
  // The record, or nothing when it is absent; throws when the file is damaged.
  std::optional<std::vector<double>> load(std::size_t record) const;
  void save(std::size_t record, const std::vector<double>& values) const;

 private:
  std::filesystem::path path_of(std::size_t record) const;

  std::filesystem::path dir_;
};

// Writes content to path through a temporary file of this call's own, fsync
// and a rename: readers see the old file or the whole new one.
void write_file_atomically(const std::filesystem::path& path, const std::string& content);
std::string read_file(const std::filesystem::path& path);
// This machine's name ("host" when it has none), for the files of shared
// directories.
std::string host_name();

}  // namespace gaplimit::tablegen
