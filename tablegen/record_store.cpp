/*
 * Stores each finished record as a small binary file in a work directory, so that an interrupted
 * run can go on where it stopped. A RecordStore first ties the directory to one run through
 * run.json; after that save builds the bytes in memory and writes them atomically, and load tests
 * the layout before it returns any value. has looks only for the file's existence, so damage shows
 * up in load. The file helpers here also serve the manifest code.
 */
#include "tablegen/record_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace gaplimit::tablegen {
namespace {

// Layout of a record: 8 bytes of head, 8 of index, 8 of count, the doubles, 8 of tail. The numbers
// are in the machine's own byte order, so machines sharing a directory must agree on it.
constexpr char kHead[8] = {'G', 'L', 'R', 'E', 'C', '0', '0', '1'};
constexpr char kTail[8] = {'G', 'L', 'R', 'E', 'C', 'E', 'N', 'D'};

}  // namespace

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path.string());
  std::ostringstream s;
  // Inserting an empty file sets the fail bit of s, but str() still returns the empty string.
  s << in.rdbuf();
  return s.str();
}

std::string host_name() {
  char host[256] = "";
  if (::gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
  // gethostname need not terminate a name that it cuts short, so the last byte is set here.
  host[sizeof host - 1] = '\0';
  return host[0] != '\0' ? host : "host";
}

void write_file_atomically(const std::filesystem::path& path, const std::string& content) {
  // Every writer has a temporary file of its own (O_EXCL, named after host,
  // process and a counter): threads, processes and machines sharing a work
  // directory may write the same record at once, and the rename of a complete
  // file is the only step that makes it visible.
  static std::atomic<std::uint64_t> serial{0};
  const std::string host = host_name();
  std::filesystem::path tmp;
  int fd = -1;
  for (int attempt = 0; fd < 0; ++attempt) {
    tmp = path.string() + ".tmp." + host + "." + std::to_string(::getpid()) + "." +
          std::to_string(serial.fetch_add(1));
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    // Only a name clash is tried again, with the next serial number and for a limited number of
    // attempts. Other errors, such as a missing directory, throw at once.
    if (fd < 0 && (errno != EEXIST || attempt > 100)) {
      throw std::runtime_error("cannot write " + tmp.string() + ": " + std::strerror(errno));
    }
  }
  const auto fail = [&](const char* what) {
    // The error text is taken first, since close and remove may change errno.
    const std::string why = std::strerror(errno);
    ::close(fd);
    std::filesystem::remove(tmp);
    return std::runtime_error(std::string(what) + " " + tmp.string() + ": " + why);
  };
  std::size_t written = 0;
  // write may take only part of the data, so the loop goes on from the bytes already accepted; a
  // call interrupted by a signal is repeated.
  while (written < content.size()) {
    const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw fail("write failed:");
    written += static_cast<std::size_t>(n);
  }
  // On disk before it has its name: a machine that goes down after the
  // rename leaves the whole file, not an empty one under the final name.
  if (::fsync(fd) != 0) throw fail("cannot flush");
  // Does not go through fail, which would close the descriptor a second time; by then another
  // thread could have been given the same number.
  if (::close(fd) != 0) {
    std::filesystem::remove(tmp);
    throw std::runtime_error("write failed: " + tmp.string() + ": " + std::strerror(errno));
  }
  std::error_code ec;
  // The temporary file lies beside the target, so the rename stays within one directory and
  // replaces an older file in a single step.
  std::filesystem::rename(tmp, path, ec);
  if (ec) {
    std::filesystem::remove(tmp);
    throw std::runtime_error("cannot rename " + tmp.string() + " to " + path.string() + ": " +
                             ec.message());
  }
}

RecordStore::RecordStore(std::filesystem::path dir, const std::string& description)
    : dir_(std::move(dir)) {
  std::filesystem::create_directories(dir_);
  const auto run = dir_ / "run.json";
  if (std::filesystem::exists(run)) {
    // The description is compared byte for byte, so any change to it makes the directory refuse
    // the run rather than mix records of different settings.
    if (read_file(run) != description) {
      throw std::runtime_error("work directory " + dir_.string() +
                               " holds the records of another run (run.json differs)");
    }
  } else {
    write_file_atomically(run, description);
  }
}

std::filesystem::path RecordStore::path_of(std::size_t record) const {
  char name[32];
  // Padded to six digits: record 42 is r000042.bin. Larger numbers simply become longer and stay
  // distinct.
  std::snprintf(name, sizeof name, "r%06zu.bin", record);
  return dir_ / name;
}

bool RecordStore::has(std::size_t record) const {
  return std::filesystem::exists(path_of(record));
}

std::optional<std::vector<double>> RecordStore::load(std::size_t record) const {
  const auto path = path_of(record);
  if (!std::filesystem::exists(path)) return std::nullopt;
  const std::string bytes = read_file(path);
  const auto damaged = [&](const char* why) {
    return std::runtime_error("damaged record file " + path.string() + ": " + why +
                              " (delete it to compute the record again)");
  };
  // 32 bytes is the size of a record without values; the reads of index and count below rely on
  // this test.
  if (bytes.size() < 32 || std::memcmp(bytes.data(), kHead, 8) != 0) throw damaged("bad header");
  std::uint64_t index = 0;
  std::uint64_t count = 0;
  std::memcpy(&index, bytes.data() + 8, 8);
  std::memcpy(&count, bytes.data() + 16, 8);
  // Catches a file that was copied or renamed to another record's name.
  if (index != record) throw damaged("wrong record index");
  // Compared without forming 8 * count, which a crafted count would overflow.
  if ((bytes.size() - 32) % 8 != 0 || count != (bytes.size() - 32) / 8) throw damaged("wrong size");
  // The size test above has to come first, as it proves that this offset lies inside the bytes.
  // For 3 values the file has 56 bytes, (56 - 32) / 8 = 3, and the tail starts at 48.
  if (std::memcmp(bytes.data() + 24 + 8 * count, kTail, 8) != 0) throw damaged("bad trailer");
  std::vector<double> values(count);
  std::memcpy(values.data(), bytes.data() + 24, 8 * count);
  return values;
}

void RecordStore::save(std::size_t record, const std::vector<double>& values) const {
  // An empty vector is valid and gives a 32-byte file, which load returns as an empty vector,
  // distinct from the nullopt of an absent record.
  std::string bytes(32 + 8 * values.size(), '\0');
  const std::uint64_t index = record;
  const std::uint64_t count = values.size();
  std::memcpy(bytes.data(), kHead, 8);
  std::memcpy(bytes.data() + 8, &index, 8);
  std::memcpy(bytes.data() + 16, &count, 8);
  std::memcpy(bytes.data() + 24, values.data(), 8 * values.size());
  std::memcpy(bytes.data() + 24 + 8 * values.size(), kTail, 8);
  write_file_atomically(path_of(record), bytes);
}

}  // namespace gaplimit::tablegen
