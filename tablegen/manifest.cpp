/*
 * Keeps the JSON record of the generated files and checks the data directory against it. Both
 * writers follow one path: lock the directory, read the manifest afresh, replace one entry, and
 * write the whole file back atomically before the lock is released. check_data takes no lock; it
 * reads the manifest once, tests each listed file, then looks through the table registry for files
 * that the manifest does not list. SHA-256 sums in hexadecimal text tie a file to its entry and to
 * the inputs it was made from.
 */
#include "tablegen/manifest.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/file.h>
#include <unistd.h>

#include <array>
#include <exception>
#include <ostream>
#include <stdexcept>

#include "tablegen/generator.h"
#include "tablegen/record_store.h"

namespace gaplimit::tablegen {

std::string sha256_hex(std::string_view bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 failed");
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    // The high half of the byte comes first: 0xAF gives 10 and 15, hence "af". Sums are compared
    // as text, so the digits must stay lower case.
    hex.push_back(kHex[digest[i] >> 4]);
    hex.push_back(kHex[digest[i] & 15]);
  }
  return hex;
}

std::string sha256_file(const std::filesystem::path& path) {
  return sha256_hex(read_file(path));
}

// An absent manifest yields a skeleton to which the first entry can be added. A damaged one
// throws, so the update functions stop before overwriting it.
nlohmann::json read_manifest(const std::filesystem::path& data_dir) {
  const auto path = data_dir / kManifestFile;
  if (!std::filesystem::exists(path)) {
    return nlohmann::json{{"generator", kGeneratorVersion}, {"files", nlohmann::json::object()}};
  }
  try {
    return nlohmann::json::parse(read_file(path));
  } catch (const nlohmann::json::exception& e) {
    throw std::runtime_error(path.string() + ": not a valid manifest: " + e.what());
  }
}

namespace {

// Serialises the read-modify-write of the manifest between processes that
// generate tables into the same data directory at once.
class ManifestLock {
 public:
  // Waits until any other holder is done. Each object opens the directory anew, so threads of one
  // process exclude each other too, and a nested lock would wait forever.
  explicit ManifestLock(const std::filesystem::path& data_dir) {
    // The directory itself is locked: no lock file is left behind.
    fd_ = ::open(data_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0 || ::flock(fd_, LOCK_EX) != 0) {
      // The destructor does not run when a constructor throws, so the descriptor is closed here.
      if (fd_ >= 0) ::close(fd_);
      throw std::runtime_error("cannot lock the data directory " + data_dir.string());
    }
  }
  ~ManifestLock() {
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
  }
  // A copy would share the descriptor, and the first destructor to run would release the lock
  // early.
  ManifestLock(const ManifestLock&) = delete;
  ManifestLock& operator=(const ManifestLock&) = delete;

 private:
  int fd_ = -1;
};

}  // namespace

void update_manifest(const std::filesystem::path& data_dir, const std::string& file,
                     const nlohmann::json& entry) {
  // The lock must precede the read: otherwise two processes could read the same manifest, and the
  // later write would drop the other's entry.
  const ManifestLock lock(data_dir);
  nlohmann::json manifest = read_manifest(data_dir);
  manifest["generator"] = kGeneratorVersion;
  manifest["files"][file] = entry;
  write_file_atomically(data_dir / kManifestFile, manifest.dump(2) + "\n");
}

void record_regeneration(const std::filesystem::path& data_dir, const nlohmann::json& entry) {
  const ManifestLock lock(data_dir);
  nlohmann::json manifest = read_manifest(data_dir);
  manifest["regeneration"] = entry;
  write_file_atomically(data_dir / kManifestFile, manifest.dump(2) + "\n");
}

bool check_data(const std::filesystem::path& data_dir, std::ostream& out, bool allow_trial) {
  const auto path = data_dir / kManifestFile;
  if (!std::filesystem::exists(path)) {
    out << path.string() << ": no manifest\n";
    return false;
  }
  const nlohmann::json manifest = read_manifest(data_dir);
  // The contains test must come first, because operator[] on a const json object requires the key
  // to exist.
  const bool listed = manifest.contains("files") && manifest["files"].is_object();
  if (!listed || manifest["files"].empty()) out << path.string() << ": lists no files\n";
  bool all_ok = listed && !manifest["files"].empty();
  const nlohmann::json files = listed ? manifest["files"] : nlohmann::json::object();
  for (const auto& [file, entry] : files.items()) {
    std::string problem;
    const auto file_path = data_dir / file;
    try {
      if (!std::filesystem::exists(file_path)) {
        problem = "missing";
      } else if (!allow_trial && entry.value("trial", false)) {
        problem =
            "made by a trial run (--scale other than 1, or -n below the default), not at "
            "the table's full size";
      } else if (sha256_file(file_path) != entry.value("sha256", std::string())) {
        problem = "checksum differs from the manifest (file changed since it was generated)";
      } else {
        // A named copy, since items() only refers to the object and a temporary would be gone
        // during the loop. If several inputs differ, the last one visited is named.
        const nlohmann::json inputs = entry.value("inputs", nlohmann::json::object());
        for (const auto& [input, sum] : inputs.items()) {
          if (!std::filesystem::exists(data_dir / input) ||
              sha256_file(data_dir / input) != sum.get<std::string>()) {
            problem = "made from another " + input + " than the one present";
          }
        }
        if (problem.empty()) {
          const TableSpec* table = find_table(entry.value("table", std::string()));
          // verify signals a bad file by throwing. A file whose table is unknown, or has no verify
          // function, passes on its checksums alone.
          if (table != nullptr && table->verify) table->verify(file_path);
        }
      }
    } catch (const std::exception& e) {
      // Caught per file, so one bad file or malformed entry does not end the check of the others.
      problem = std::string("does not load: ") + e.what();
    }
    if (problem.empty()) {
      out << "ok      " << file << "\n";
    } else {
      all_ok = false;
      out << "FAILED  " << file << ": " << problem << "\n";
    }
  }
  // A table the library reads is needed whether or not the manifest lists it
  // (a run killed before its last table leaves a manifest of those done).
  for (const TableSpec* table : table_registry()) {
    // Listed files already have their line from the loop above, so each file is reported once.
    if (files.contains(table->file)) continue;
    all_ok = false;
    out << "FAILED  " << table->file << ": "
        << (std::filesystem::exists(data_dir / table->file)
                ? "not in the manifest (made by no recorded run)"
                : "missing (and not in the manifest)")
        << "\n";
  }
  return all_ok;
}

}  // namespace gaplimit::tablegen
