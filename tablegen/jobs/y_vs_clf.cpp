// y_vs_CLf.txt for y_vs_CLf: the inverse of the ymintable.txt columns. For each
// column f = i/nf and each of the 425 levels c, ztab is the z at which the
// column, interpolated in z exactly as Cinf does it (single-precision values
// widened, the row-2 rule), equals c; so the iteration (through y_vs_CLf) and
// the root search (through Cinf) agree on the limit.
#include <algorithm>
#include <cmath>
#include <memory>
#include <ostream>
#include <sstream>
#include <stdexcept>

#include "gaplimit/tables/asymptotic_table.h"
#include "gaplimit/tables/interval_statistic_table.h"
#include "gaplimit/toys/domains.h"
#include "tablegen/fixed_writer.h"
#include "tablegen/generator.h"
#include "tablegen/record_store.h"

namespace gaplimit::tablegen {
namespace {

using tables::AsymptoticTable;
using tables::IntervalStatisticTable;

class InverseJob : public TableJob {
 public:
  explicit InverseJob(const JobContext& context)
      : source_(context.data_dir / tables::kYmintableFile),
        table_(AsymptoticTable::load(source_)) {}

  nlohmann::json parameters() const override {
    return {{"levels", IntervalStatisticTable::kLevels},
            {"method", "bisection of Cinf's interpolation of each ymintable.txt column"}};
  }
  std::size_t record_count() const override { return static_cast<std::size_t>(table_.nf()); }
  double record_experiments(std::size_t) const override { return 0.0; }

  // Record i - 1: z at the 425 levels in column i.
  Payload compute_record(std::size_t record) const override {
    const double fe = static_cast<double>(record + 1) / static_cast<double>(table_.nf());
    Payload z(static_cast<std::size_t>(IntervalStatisticTable::kLevels));
    for (std::int64_t k = 1; k <= IntervalStatisticTable::kLevels; ++k) {
      const double c = IntervalStatisticTable::level(k);
      // The interpolation falls (weakly) with z, from 1 at zlo to 0 at zhi.
      double lo = table_.zlo();
      double hi = table_.zhi();
      if (!(table_.interpolate(lo, fe) >= c) || !(table_.interpolate(hi, fe) < c)) {
        throw std::runtime_error("y_vs_CLf: column " + std::to_string(record + 1) +
                                 " of ymintable.txt does not span the levels");
      }
      for (int it = 0; it < 200 && hi - lo > 1e-12; ++it) {
        const double mid = 0.5 * (lo + hi);
        (table_.interpolate(mid, fe) >= c ? lo : hi) = mid;
      }
      z[static_cast<std::size_t>(k - 1)] = 0.5 * (lo + hi);
    }
    return z;
  }

  void write(const std::vector<Payload>& records, std::ostream& out,
             Report& report) const override {
    // The same six header fields as ymintable.txt, as written there.
    const std::string first_line = read_file(source_).substr(0, 42);
    out << first_line << generated_note() << "\n";
    std::vector<double> held;
    for (const Payload& column : records) {
      for (std::size_t k = 0; k < column.size(); ++k) {
        out << fixed_field(column[k], 9, 5);
        if (k % 10 == 9 || k + 1 == column.size()) out << "\n";
        held.push_back(rounded(column[k], 5));
      }
    }
    // Round trip through both routines as the program holds the tables.
    tables::IntervalStatisticHeader header;
    header.nf = table_.nf();
    const IntervalStatisticTable inverse(header, held);
    double worst = 0.0;
    for (std::int64_t i = 1; i <= table_.nf(); ++i) {
      const double f = static_cast<double>(i) / static_cast<double>(table_.nf());
      for (std::int64_t k = 1; k <= IntervalStatisticTable::kLevels; ++k) {
        const double c = IntervalStatisticTable::level(k);
        std::int64_t s1 = 0;
        std::int64_t s2 = 0;
        const double y = inverse.evaluate(c, f, s1);
        const double back = table_.evaluate(y, f, s2);
        if (s1 != 0 || s2 != 0) throw std::runtime_error("y_vs_CLf: round trip left the table");
        worst = std::max(worst, std::abs(back - c));
      }
    }
    std::ostringstream line;
    line.precision(3);
    line << "Cinf(y_vs_CLf(c, f), f) - c at the 425 levels and every column: at most " << worst;
    report.push_back(line.str());
  }

 private:
  std::filesystem::path source_;
  AsymptoticTable table_;
};

const TableRegistrar registrar({
    .command = "y-vs-clf",
    .file = std::string(tables::kYvsCLfFile),
    .summary = "y_vs_CLf.txt: z at 425 levels by inverting the ymintable.txt columns",
    .order = 40,
    .stream = toys::kYvsCLfStream,
    .default_experiments = 1,
    .experiments_unit = "(not used)",
    .inputs = {std::string(tables::kYmintableFile)},
    .make = [](const JobContext& c) -> std::unique_ptr<TableJob> {
      return std::make_unique<InverseJob>(c);
    },
    .verify = [](const std::filesystem::path& p) { tables::IntervalStatisticTable::load(p); },
});

}  // namespace
}  // namespace gaplimit::tablegen
