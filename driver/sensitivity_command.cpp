// gaplimit sensitivity: the expected sensitivity of a search, from the limits
// of background-only pseudo-experiments.
#include <openssl/evp.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <limits>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>

#include "driver/command_inputs.h"
#include "driver/result_report.h"
#include "driver/sensitivity_report.h"
#include "driver/shard_limits.h"
#include "driver/subcommand.h"
#include "gaplimit/gaplimit.h"
#include "gaplimit/search/energy_search.h"
#include "gaplimit/sensitivity.h"
#include "gaplimit/spectrum.h"
#include "gaplimit/spectrum/number_table.h"
#include "gaplimit/textio/number_text.h"
#include "gaplimit/textio/shard.h"

namespace gaplimit::driver {
namespace {

using textio::number_text;

// The SHA-256 of the file's bytes, in hexadecimal.
std::string file_sha256(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw CommandError(path + ": cannot open the file for reading");
  // The smart pointer frees the digest context on the throwing paths too.
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 is not available");
  }
  std::vector<char> buffer(1 << 16);
  // The last read usually comes up short and sets the stream's fail bit while still delivering
  // bytes, so gcount() decides what is hashed and the stream is tested only afterwards. A file of
  // 70000 bytes is hashed as 65536 and then 4464.
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    if (in.gcount() > 0) {
      EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<std::size_t>(in.gcount()));
    }
  }
  // The loop ends at the end of the file and on a read error alike; without this test a partly
  // read file would get a digest as if it were whole.
  if (in.bad()) throw CommandError(path + ": cannot read the file");
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &length);
  static const char* const kHex = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    // High four bits first: the byte 0xa3 becomes "a3", so the 32 bytes of the digest give 64
    // characters.
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex;
}

// declare() binds the options to the fields below and run() reads them once the command line is
// parsed. The parser writes into these fields, so the object must outlive the parsing, and run()
// relies on declare() having set shard_option_.
class SensitivityCommand : public Subcommand {
 public:
  CLI::App* declare(CLI::App& app) override {
    CLI::App* c = app.add_subcommand(
        "sensitivity",
        "The expected sensitivity: the median limit and its 1 and 2 sigma bands over "
        "background-only pseudo-experiments. Experiment i draws from its own random stream "
        "(seed, i), so the result does not depend on --threads.");
    signal_.declare(*c, false);
    CLI::Option* fractions = c->add_flag(
        "--fractions", fractions_,
        "no signal spectrum: the background spectrum is over the signal fractions 0 to 1 "
        "(default: off)");
    // Both options say what the signal is, so the parser refuses them together; run() refuses the
    // case where neither is given.
    fractions->excludes(signal_.spectrum_option);
    signal_.spectrum_option->excludes(fractions);
    c->add_option("--background-spectrum", background_.spectrum,
                  "shape of the background as observed (--efficiency does not apply to it), a "
                  "file like --spectrum's over the same range (default: shaped like the signal)")
        ->type_name("FILE");
    c->add_option("--mu-background", background_.expected,
                  "expected number of background events in the range")
        ->required()
        ->type_name("B")
        ->transform(number_from(0, kMaxExpectedBackground));
    c->add_flag("--known-background", known_,
                "tell each limit the background's expectation and shape (default: off, the "
                "limits treat the background as unknown)");
    // At least 1, as a run description with 0 experiments is refused when it is read back.
    c->add_option("--experiments", experiments_, "number of pseudo-experiments")
        ->capture_default_str()
        ->transform(whole_number_from(1, std::numeric_limits<std::uint64_t>::max()));
    c->add_option("--seed", seed_, "the random streams' key, 0 to 2^64 - 1")
        ->capture_default_str()
        ->transform(whole_number_from(0, std::numeric_limits<std::uint64_t>::max()));
    declare_limit_options(*c, options_.limit);
    c->add_option("--threads", options_.limit.threads, "threads (default: 0, the hardware's)")
        ->transform(whole_number_from(0, std::numeric_limits<unsigned>::max()));
    CLI::Option* limits =
        c->add_option("--limits", limits_path_,
                      "also write every limit to FILE, one line per experiment: its index and "
                      "its limit at full precision (default: none)")
            ->type_name("FILE");
    // A shard's limits go nowhere but to the file, so --shard without --limits would compute them
    // for nothing; needs() makes the parser refuse that.
    shard_option_ =
        c->add_option("--shard", shard_text_,
                      "compute only shard I of N (0 <= I < N): its share of the experiments, "
                      "written to the --limits file, which sensitivity-merge reads with the "
                      "other shards' to give the quantiles of one run (default: every "
                      "experiment)")
            ->type_name("I/N")
            ->needs(limits);
    CLI::Option* json = c->add_flag("--json", json_,
                                    "print one JSON object with the quantiles at full precision "
                                    "(default: off, a readable summary)");
    // A shard alone has no quantiles of the run to print, so there is no JSON object for it.
    shard_option_->excludes(json);
    json->excludes(shard_option_);
    return c;
  }

  // Cheap checks come first, then the spectra and the model, then the run description, and last
  // the experiments, so that bad input fails before the long work. The run then either computes
  // one shard and returns, or computes everything and reports it.
  int run(const Streams& streams) override {
    if (!signal_.given() && !fractions_) {
      throw CommandError(
          "sensitivity: say what the signal is: --spectrum FILE, or --fractions for a background "
          "given over the signal fractions");
    }
    background_.check_expected();
    // A path that cannot be written is found now, not after every experiment.
    if (!limits_path_.empty()) check_writable(limits_path_, "--limits");
    std::optional<Spectrum> signal;
    // The signal fractions' range, kept when no signal spectrum replaces it.
    Range range{0, 1};
    if (signal_.given()) {
      signal = signal_.build();
      range = Range{signal->emin(), signal->emax()};
    }
    std::optional<Spectrum> background;
    // The background is built over the signal's range, so the signal has to be built before it.
    if (background_.given()) background = background_.build(range);
    const PseudoExperiments model =
        search::pseudo_experiments(background_.expected, signal, background);

    options_.experiments = experiments_;
    options_.seed = seed_;
    options_.known_background = known_;
    // The single limits are asked for only when a file is to receive them; the report is made
    // without that file.
    options_.keep_limits = !limits_path_.empty();
    // Reads the spectrum files again to hash them, so it comes before the experiments: a file that
    // cannot be read stops the command here and not after the work.
    const SensitivityRun run = run_description();
    if (shard_option_->count() > 0) return run_shard(model, run, streams);
    const Sensitivity s = expected_sensitivity(model, options_);
    if (!limits_path_.empty()) write_limits(limits_path_, s.limits, run);
    streams.out << (json_ ? sensitivity_json(s, run) : sensitivity_summary(s, run));
    streams.out.flush();
    return 0;
  }

 private:
  // What decides the limits, for the report and the shard files.
  SensitivityRun run_description() const {
    SensitivityRun r;
    r.experiments = experiments_;
    r.seed = seed_;
    r.cl = options_.limit.cl;
    r.ifmin = options_.limit.ifmin;
    r.mu_background = background_.expected;
    r.known_background = known_;
    // The identity by the files' contents, the report by their names.
    const auto signal_text = [this](const auto& name) {
      if (!signal_.given()) return std::string("fractions");
      std::string t = "spectrum " + name(signal_.spectrum);
      if (!signal_.range.empty()) {
        t += ", range " + number_text(signal_.range[0]) + " to " + number_text(signal_.range[1]);
      }
      if (!signal_.efficiency.empty()) t += ", efficiency " + name(signal_.efficiency);
      return t;
    };
    const auto path = [](const std::string& p) { return p; };
    // Hashing the contents lets shards merge when the same file lies under different paths on
    // different machines, and keeps them apart when a file of the same name differs.
    const auto content = [](const std::string& p) { return "sha256:" + file_sha256(p); };
    r.background_path = background_.spectrum;
    // Without a background file there is no path to open, and file_sha256 would throw on it; the
    // empty text stands for that case.
    r.background_spectrum = background_.given() ? content(background_.spectrum) : std::string();
    r.signal_paths = signal_text(path);
    r.signal = signal_text(content);
    return r;
  }

  // Only the shard's experiments, to its limits file; the merge reports them.
  int run_shard(const PseudoExperiments& model, const SensitivityRun& run, const Streams& streams) {
    // The shard text is parsed only here, after the model is built, and a malformed one is
    // rethrown as CommandError like the command's other input errors.
    textio::Shard shard;
    try {
      shard = textio::parse_shard(shard_text_);
    } catch (const std::invalid_argument& e) {
      throw CommandError(e.what());
    }
    // read_shard_file refuses a shard count above the number of experiments, so such a file could
    // never be merged. With 20 experiments, --shard 0/24 stops here.
    if (shard.count > experiments_) {
      throw CommandError("--shard " + shard.text() + ": more shards than the " +
                         std::to_string(experiments_) +
                         " experiments (--experiments); N must be at most that");
    }
    // The block is half open: shard 1/4 of 20 experiments has first 5 and last 10, and the message
    // below says 5 to 9.
    const ExperimentBlock block = experiment_block(shard, experiments_);
    // Experiments keep their index in the whole run, and with it their random stream, so a shard's
    // limits equal those the full run gives for the same indices.
    const std::vector<double> limits = sensitivity_limits(model, options_, block.first, block.last);
    write_shard_limits(limits_path_, run, shard, limits);
    streams.out << "shard " << shard.text() << ": " << limits.size() << " of " << experiments_
                << " experiments";
    // An empty block has no last experiment to name, and last - 1 would wrap around at 0.
    if (!limits.empty()) streams.out << " (" << block.first << " to " << block.last - 1 << ")";
    streams.out << " written to " << limits_path_
                << "; gaplimit sensitivity-merge reads the files of all shards\n";
    streams.out.flush();
    return 0;
  }

  SignalOptions signal_;
  BackgroundOptions background_;
  bool fractions_ = false;
  bool known_ = false;
  std::uint64_t experiments_ = 1000;
  std::uint64_t seed_ = 0;
  // The parser fills options_.limit directly, while run() copies the experiments, seed and
  // known-background flag in from the fields above.
  SensitivityOptions options_;
  std::string limits_path_;
  std::string shard_text_;
  // Owned by the CLI11 app; kept so that run() can tell from its count whether --shard was given.
  CLI::Option* shard_option_ = nullptr;
  bool json_ = false;
};

}  // namespace

std::unique_ptr<Subcommand> make_sensitivity_command() {
  return std::make_unique<SensitivityCommand>();
}

}  // namespace gaplimit::driver
