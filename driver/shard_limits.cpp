/*
 * Writes the limits of one shard to a text file, reads such files back and joins a complete set
 * into the limits of the whole run. Writing builds the full text in memory and puts it in place by
 * a rename, so a reader does not meet a half-written file. Reading checks each line against what
 * the shard must contain, and the end line shows that the file is whole. Merging then compares the
 * runs' identities and shard numbers before it joins the limits in experiment order. Problems with
 * a file or path are reported as CommandError naming it.
 */
#include "driver/shard_limits.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string_view>
#include <system_error>

#include "driver/subcommand.h"
#include "gaplimit/textio/number_text.h"
#include "gaplimit/textio/quoted_text.h"

namespace gaplimit::driver {
namespace {

namespace fs = std::filesystem;
using textio::number_text;

// The writer and the reader share these markers, so changing one makes files already written
// unreadable.
constexpr std::string_view kHeader = "# gaplimit sensitivity limits, shard ";
constexpr std::string_view kRun = "# run ";
constexpr std::string_view kEnd = "# end";
// Far beyond a run line or a limit line: a file without line ends is damage.
constexpr std::size_t kMaxLine = 65536;

[[noreturn]] void refuse(const std::string& path, std::uint64_t line, const std::string& why) {
  throw CommandError(path + (line > 0 ? ", line " + std::to_string(line) : std::string()) + ": " +
                     why);
}

// One line without its LF or CR LF; false at the end.
bool read_line(std::istream& in, std::string& line, const std::string& path, std::uint64_t n) {
  line.clear();
  // Reads from the buffer itself, which leaves the stream's state flags alone; an exception from
  // the buffer passes through to merge_shard_limits, which catches std::ios_base::failure.
  std::streambuf* b = in.rdbuf();
  for (;;) {
    const int c = b->sbumpc();
    if (c == std::char_traits<char>::eof()) break;
    if (c == '\n') {
      if (line.ends_with('\r')) line.pop_back();
      return true;
    }
    // Tested before the byte is added, so a line may hold exactly kMaxLine bytes, and a damaged
    // file cannot fill the memory.
    if (line.size() == kMaxLine)
      refuse(path, n, "longer than " + std::to_string(kMaxLine) + " bytes");
    line.push_back(static_cast<char>(c));
  }
  if (line.ends_with('\r')) line.pop_back();
  // A last line without a line end still counts, while an empty rest means the end. An empty line
  // in the middle returns true above and is left to the caller to refuse.
  return !line.empty();
}

// from_chars stops quietly at the first character it cannot use: "12x" parses as 12 with the
// pointer at x. Requiring the pointer at the end refuses such text.
bool whole(std::from_chars_result r, const char* end) {
  return r.ec == std::errc() && r.ptr == end;
}

// Holds just the fields that decide the limits, and is the base of both description() and
// identity(). The library keeps keys sorted, so equal runs give equal text whatever the order
// here. A field added here must also be read in from_description, or it would be lost on the way
// back.
nlohmann::json description_json(const SensitivityRun& run) {
  return nlohmann::json{{"experiments", run.experiments},
                        {"seed", run.seed},
                        {"cl", run.cl},
                        {"ifmin", run.ifmin},
                        {"mu_background", run.mu_background},
                        {"known_background", run.known_background},
                        {"background_spectrum", run.background_spectrum},
                        {"signal", run.signal}};
}

}  // namespace

// Adds the file names under "files" for the merged report; they play no part in comparing runs.
std::string SensitivityRun::description() const {
  nlohmann::json j = description_json(*this);
  j["files"] = {{"background_spectrum", background_path}, {"signal", signal_paths}};
  return j.dump();
}

// Leaves the file names out, so shards computed from copies of a spectrum under other names still
// belong together.
std::string SensitivityRun::identity() const {
  return description_json(*this).dump();
}

namespace {

// A field of a run description, of the kind it must be: a damaged line is
// refused, never converted (a double out of an integer's range would be
// undefined behaviour).
std::uint64_t whole_field(const nlohmann::json& j, const char* key) {
  const nlohmann::json& v = j.at(key);
  // The parser stores a whole number without a sign as unsigned, so -1, 5.0 and a number too large
  // for 64 bits all fail this test. A missing key makes at() throw the library's exception, which
  // from_description turns into a CommandError.
  if (!v.is_number_unsigned()) {
    throw CommandError(std::string("\"") + key + "\" is not a whole number of 0 or more");
  }
  return v.get<std::uint64_t>();
}

double number_field(const nlohmann::json& j, const char* key) {
  const nlohmann::json& v = j.at(key);
  if (!v.is_number()) throw CommandError(std::string("\"") + key + "\" is not a number");
  return v.get<double>();
}

}  // namespace

SensitivityRun SensitivityRun::from_description(const std::string& text, const std::string& where) {
  // The checks inside throw without saying where; both handlers below add `where` and the common
  // wording, so a damaged line gives one kind of message.
  try {
    const nlohmann::json j = nlohmann::json::parse(text);
    if (!j.is_object()) throw CommandError("not a JSON object");
    SensitivityRun r;
    r.experiments = whole_field(j, "experiments");
    r.seed = whole_field(j, "seed");
    r.cl = number_field(j, "cl");
    const std::uint64_t ifmin = whole_field(j, "ifmin");
    // Checked while still 64 bits wide, since narrowing a huge value to int first could bring it
    // into the range.
    if (ifmin < 1 || ifmin > 7) throw CommandError("\"ifmin\" is not from 1 to 7");
    r.ifmin = static_cast<int>(ifmin);
    r.mu_background = number_field(j, "mu_background");
    r.known_background = j.at("known_background").get<bool>();
    r.background_spectrum = j.at("background_spectrum").get<std::string>();
    r.signal = j.at("signal").get<std::string>();
    // Without a "files" entry the report falls back on the identity texts, which show digests in
    // place of names.
    r.background_path = r.background_spectrum;
    r.signal_paths = r.signal;
    if (j.contains("files")) {
      r.background_path = j.at("files").at("background_spectrum").get<std::string>();
      r.signal_paths = j.at("files").at("signal").get<std::string>();
    }
    if (r.experiments == 0) throw CommandError("a run of 0 experiments");
    return r;
  } catch (const nlohmann::json::exception& e) {
    throw CommandError(where + ": not a run description (" + e.what() + ")");
  } catch (const CommandError& e) {
    throw CommandError(where + ": not a run description (" + e.what() + ")");
  }
}

namespace {

// The file that writing to path replaces, and what is there now.
struct OutputTarget {
  fs::path target;
  fs::file_status status;
  bool exists = false;
};

OutputTarget output_target(const std::string& path, const std::string& named) {
  // Through symbolic links to what they name (relative links from their own
  // directory), so that the rename replaces the target, not the link.
  fs::path target = path;
  std::error_code ec;
  for (int hops = 0; fs::is_symlink(target, ec); ++hops) {
    // Ends a cycle of links such as a to b to a, which would otherwise loop forever. Forty links
    // are followed and the next one is refused.
    if (hops == 40) throw CommandError(named + ": too many levels of symbolic links");
    const fs::path next = fs::read_symlink(target, ec);
    if (ec) throw CommandError(named + ": cannot read the link: " + ec.message());
    // A link /d/out that reads "../x/f" becomes /d/../x/f, independent of the working directory.
    target = next.is_absolute() ? next : target.parent_path() / next;
  }
  const fs::file_status status = fs::status(target, ec);
  // A target that does not exist is accepted, as the rename will create it; this includes a link
  // whose target is not there yet.
  const bool exists = fs::exists(status);
  if (exists && !fs::is_regular_file(status)) {
    throw CommandError(named + ": not a regular file" +
                       (target != fs::path(path) ? " (" + target.string() + ")" : std::string()) +
                       "; give the name of a file to write");
  }
  return OutputTarget{target, status, exists};
}

}  // namespace

// Creates and removes a temporary file in the target's directory, because replace_file needs to
// create a file there and does not open the old one for writing. An existing file at the path
// stays untouched.
void check_writable(const std::string& path, const std::string& option) {
  const std::string named = option + " " + path;
  if (path.empty()) throw CommandError(option + ": give the name of a file to write");
  const OutputTarget out = output_target(path, named);
  const fs::path dir = out.target.parent_path().empty() ? fs::path(".") : out.target.parent_path();
  std::string name = (dir / ("." + out.target.filename().string() + ".check.XXXXXX")).string();
  // mkstemp replaces the X's in name itself, so the same string then names the file to unlink.
  const int fd = ::mkstemp(name.data());
  if (fd < 0) {
    // Saved at once, because building the message may change errno.
    const int error = errno;
    throw CommandError(named + ": cannot write in " + dir.string() + ": " + std::strerror(error));
  }
  ::close(fd);
  ::unlink(name.c_str());
}

void replace_file(const std::string& path, const std::string& text, const std::string& option) {
  const std::string named = option + " " + path;
  const OutputTarget output = output_target(path, named);
  const fs::path& target = output.target;
  const fs::file_status& status = output.status;
  const bool exists = output.exists;
  std::error_code ec;
  // Under its name only when whole: the shards' files often share a
  // directory, and a task started again may write the same file.
  char host[256] = "";
  ::gethostname(host, sizeof host - 1);
  // A host name that was cut short may come without its terminating zero.
  host[sizeof host - 1] = '\0';
  // Host name and process id keep apart tasks that write the same target at once, even from
  // different machines. The file lies beside the target because a rename works only within one
  // file system.
  const fs::path tmp = target.parent_path() / ("." + target.filename().string() + ".tmp." + host +
                                               "." + std::to_string(::getpid()));
  {
    // The block closes the stream before the permissions are set and the file is renamed.
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) throw CommandError(named + ": cannot open " + tmp.string() + " for writing");
    out << text;
    // Forces the buffered text out, so a full disk shows up here and the incomplete file is
    // removed before it could replace the target.
    if (!out.flush()) {
      fs::remove(tmp, ec);
      throw CommandError(named + ": cannot write " + tmp.string());
    }
  }
  // The rename puts a new file in place of the old, so the old one's permissions are carried over
  // first.
  if (exists) fs::permissions(tmp, status.permissions(), ec);
  fs::rename(tmp, target, ec);
  if (ec) {
    // A separate code, so that the clean-up does not overwrite the rename's error, which the
    // message needs.
    std::error_code ignored;
    fs::remove(tmp, ignored);
    throw CommandError(named + ": cannot rename " + tmp.string() + " to " + target.string() + ": " +
                       ec.message());
  }
}

// Expects one limit for each experiment of the shard's block, in index order, since line i is
// numbered block.first + i and the reader refuses a gap or a surplus.
void write_shard_limits(const std::string& path, const SensitivityRun& run,
                        const textio::Shard& shard, const std::vector<double>& limits) {
  const ExperimentBlock block = experiment_block(shard, run.experiments);
  std::ostringstream text;
  text << kHeader << shard.text() << ": ";
  if (block.last > block.first) {
    text << "experiments " << block.first << " to " << block.last - 1;
  } else {
    text << "no experiments";
  }
  text << " of " << run.experiments << "\n" << kRun << run.description() << "\n";
  for (std::size_t i = 0; i < limits.size(); ++i)
    text << block.first + i << " " << number_text(limits[i]) << "\n";
  text << kEnd << "\n";
  replace_file(path, text.str(), "--limits");
}

ShardFile read_shard_file(std::istream& in, const std::string& path) {
  ShardFile f;
  f.path = path;
  std::string line;
  std::uint64_t n = 1;
  if (!read_line(in, line, path, n) || !line.starts_with(kHeader)) {
    refuse(path, n, "not a shard file of gaplimit sensitivity --shard (no header)");
  }
  // Only the shard, the text before the colon, is taken from the header; the experiment numbers
  // after it are for people. The block is computed again from the run line.
  const std::string rest = line.substr(kHeader.size());
  const std::size_t colon = rest.find(':');
  try {
    f.shard = textio::parse_shard(rest.substr(0, colon));
  } catch (const std::invalid_argument& e) {
    refuse(path, n, e.what());
  }
  ++n;
  if (!read_line(in, line, path, n) || !line.starts_with(kRun)) {
    refuse(path, n, "no run description");
  }
  f.run = SensitivityRun::from_description(line.substr(kRun.size()), path + ", line 2");
  if (f.shard.count > f.run.experiments) {
    refuse(path, 1,
           "shard " + f.shard.text() + " of a run of " + std::to_string(f.run.experiments) +
               " experiments: a run has at most one shard per experiment");
  }
  f.block = experiment_block(f.shard, f.run.experiments);
  // No limit lies below that of no events: ln(1/(1 - CL)) when the background
  // is unknown (whatever the events, the limit admits at least the signal
  // that leaves nothing in the whole range with probability 1 - CL), 0 when
  // it is known. Below it, the file is damaged.
  const double lowest = f.run.known_background ? 0.0 : -std::log1p(-f.run.cl) * (1 - 1e-12);
  bool ended = false;
  // The number passed is that of the line about to be read, for a message about its length; n
  // itself moves on only when a line was there.
  while (read_line(in, line, path, n + 1)) {
    ++n;
    if (line == kEnd) {
      ended = true;
      break;
    }
    const std::size_t space = line.find(' ');
    std::uint64_t index = 0;
    double limit = 0;
    const char* b = line.data();
    const char* e = line.data() + line.size();
    // The first test keeps b + space from being formed without a space. Extra blanks or trailing
    // text fail because each number must use up its part of the line.
    const bool ok = space != std::string::npos &&
                    whole(std::from_chars(b, b + space, index), b + space) &&
                    whole(std::from_chars(b + space + 1, e, limit), e);
    if (!ok)
      refuse(path, n, textio::quoted_text(line) + " is not an experiment index and its limit");
    // The next index follows from how many limits are stored: in shard 1/4 of 20 experiments,
    // after two lines it is 7. A skipped, repeated or swapped line therefore fails at once, and
    // the second test catches a line beyond the block.
    const std::uint64_t expected = f.block.first + f.limits.size();
    if (index != expected || index >= f.block.last) {
      refuse(path, n,
             "experiment " + std::to_string(index) + " where shard " + f.shard.text() +
                 " has experiment " + std::to_string(expected) +
                 (expected >= f.block.last ? " (none: it has ended)" : ""));
    }
    // Written as a negation because comparisons with not-a-number are false, so that value is
    // refused too. The sign test catches -0, which passes limit >= 0.
    if (!(limit >= 0 && limit <= kLargestLimit) || std::signbit(limit)) {
      refuse(path, n,
             "the limit " + number_text(limit) + " of experiment " + std::to_string(index) +
                 " is not a number from 0 to " + number_text(kLargestLimit) +
                 " (the file is damaged)");
    }
    // At CL 0.9 with the background unknown the bound is ln 10, about 2.3026. It is lowered by one
    // part in 10^12, so that a limit rounded in its last digits is not taken for damage.
    if (limit < lowest) {
      refuse(path, n,
             "the limit " + number_text(limit) + " of experiment " + std::to_string(index) +
                 " lies below " + number_text(-std::log1p(-f.run.cl)) +
                 ", the limit of no events at CL " + number_text(f.run.cl) +
                 " with the background unknown (the file is damaged)");
    }
    f.limits.push_back(limit);
  }
  if (in.bad()) refuse(path, n + 1, "cannot read the file");
  // Both tests are needed: a file can end after its last limit without the end line, or have the
  // end line with limits missing before it.
  if (!ended || f.limits.size() != f.block.last - f.block.first) {
    refuse(path, 0,
           "incomplete: " + std::to_string(f.limits.size()) + " of the " +
               std::to_string(f.block.last - f.block.first) + " limits of shard " + f.shard.text() +
               (ended ? "" : " and no end line") + " (the shard did not finish: run it again)");
  }
  return f;
}

// Reads every file completely before comparing any, so damage in a single file is reported ahead
// of disagreements between files.
MergedLimits merge_shard_limits(const std::vector<std::string>& paths) {
  if (paths.empty()) throw CommandError("sensitivity-merge: no shard files given");
  std::vector<ShardFile> files;
  for (const auto& p : paths) {
    std::ifstream in(p, std::ios::binary);
    if (!in) refuse(p, 0, "cannot open the file");
    try {
      files.push_back(read_shard_file(in, p));
    } catch (const std::ios_base::failure& e) {
      refuse(p, 0, std::string("cannot read the file: ") + e.code().message());
    }
  }
  const ShardFile& first = files.front();
  const std::string identity = first.run.identity();
  // Points into files, which must not grow from here on. The map's order by shard index is what
  // makes the order of the arguments irrelevant.
  std::map<std::size_t, const ShardFile*> by_index;
  for (const ShardFile& f : files) {
    if (f.run.identity() != identity) {
      throw CommandError(f.path + " and " + first.path +
                         " are shards of different runs (their run lines differ: other settings "
                         "or other contents of the spectrum files)");
    }
    // The identity does not include the shard count: the same run split into 4 and into 5 has
    // equal identities but different blocks.
    if (f.shard.count != first.shard.count) {
      throw CommandError(f.path + " is shard " + f.shard.text() + " and " + first.path + " shard " +
                         first.shard.text() + ": one run has one shard count");
    }
    // emplace leaves an existing entry in place, so on a duplicate `at` still points to the
    // earlier file and the message can name both.
    const auto [at, fresh] = by_index.emplace(f.shard.index, &f);
    if (!fresh) {
      throw CommandError("shard " + f.shard.text() + " is given twice: " + at->second->path +
                         " and " + f.path);
    }
  }
  // Every index is below the count and given once: the rest are missing.
  const std::size_t missing_count = first.shard.count - by_index.size();
  if (missing_count > 0) {
    std::string missing;
    std::size_t listed = 0;
    // Stops after ten names or once all missing shards are listed, so i stays below the count.
    // With shards 0 and 2 of 4 given, it lists 1/4 and 3/4.
    for (std::size_t i = 0; listed < 10 && listed < missing_count; ++i) {
      if (by_index.count(i) == 0) {
        missing += (listed++ ? ", " : "") + textio::Shard{i, first.shard.count}.text();
      }
    }
    throw CommandError(std::to_string(missing_count) + " of the " +
                       std::to_string(first.shard.count) + " shards are missing: " + missing +
                       (missing_count > 10 ? ", ..." : ""));
  }
  MergedLimits merged{first.run, {}};
  merged.limits.reserve(first.run.experiments);
  // Ascending shard indices have adjoining blocks, and each file was checked to be complete, so
  // position i of the result is experiment i. Seven experiments in 3 shards join as 0 to 2, 3 to 4
  // and 5 to 6.
  for (const auto& [index, f] : by_index) {
    merged.limits.insert(merged.limits.end(), f->limits.begin(), f->limits.end());
  }
  return merged;
}

}  // namespace gaplimit::driver
