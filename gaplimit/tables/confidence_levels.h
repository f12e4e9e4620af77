#pragma once
// The routing of ConfLevNew over preloaded tables: the fine table answers for
// m <= 5 and mu <= 12 while it is switched on; every other case goes to the
// coarse table.
#include <cstdint>
#include <memory>

#include "gaplimit/tables/confidence_level_table.h"

namespace gaplimit::tables {

class ConfidenceLevels {
 public:
  static constexpr std::int64_t kFineMaxM = 5;
  static constexpr double kFineMaxMu = 12.0;

  // True when the fine table answers (m, mu) while it is on.
  static bool fine_applies(std::int64_t m, double mu) {
    return !(mu > kFineMaxMu || m > kFineMaxM);
  }

  // fine may be null (switched off); coarse must not be.
  ConfidenceLevels(std::shared_ptr<const ConfidenceLevelTable> fine,
                   std::shared_ptr<const ConfidenceLevelTable> coarse);
  // Loads both from dir ("" for the working directory); with use_fine false
  // CLtableNew.txt is not read.
  static ConfidenceLevels load(const std::filesystem::path& dir, bool use_fine = true);

  double evaluate(std::int64_t m, double x, double mu, std::int64_t& status) const;
  // plim = GAMDIS(mu, m + 1) from the caller; bit-identical to the form above.
  double evaluate(std::int64_t m, double x, double mu, double plim, std::int64_t& status) const;

  const ConfidenceLevelTable* fine() const { return fine_.get(); }
  const ConfidenceLevelTable& coarse() const { return *coarse_; }
  // The table that answers (m, mu).
  const ConfidenceLevelTable& route(std::int64_t m, double mu) const {
    return fine_ && fine_applies(m, mu) ? *fine_ : *coarse_;
  }

 private:
  std::shared_ptr<const ConfidenceLevelTable> fine_;
  std::shared_ptr<const ConfidenceLevelTable> coarse_;
};

}  // namespace gaplimit::tables
