/*
 * Produces uniform floats by subtracting two lagged values and a borrow in a ring of 24, then
 * discarding a run of values after every 24 delivered to weaken correlations. A state comes from a
 * seed (seed_from, through go or the default start in generate) or from a saved vector (restore),
 * and step advances it. The total of steps taken is kept so that go can replay to the same point
 * from the seed. The free functions at the end forward to one shared object.
 */
#include "gaplimit/numerics/ranlux.h"

#include <cstdlib>
#include <string>
#include <utility>

#include "gaplimit/textio/fixed_format.h"

namespace gaplimit {
namespace numerics {
namespace {

// Values discarded after each 24 delivered, indexed by level 0..4; the cycle length p is this plus
// 24, so 24, 48, 97, 223 and 389.
constexpr std::int32_t kNdskip[5] = {0, 24, 73, 199, 365};
constexpr std::int32_t kDefaultSeed = 314159265;
constexpr std::int32_t kBillion = 1000000000;
constexpr std::int32_t kTwo24 = 16777216;

std::string i(std::int64_t value, int width) {
  return textio::format_int(value, width);
}

}  // namespace

Ranlux::Ranlux() : Ranlux(MessageSink(&textio::write_line)) {}

Ranlux::Ranlux(MessageSink sink) : sink_(std::move(sink)) {}

void Ranlux::message(std::string_view line) const {
  // An empty sink silences the generator; calling an empty std::function would throw.
  if (sink_) sink_(line);
}

// The lagged values are multiples of 2^-24 below 1, so float arithmetic here is exact. For example
// 0.25 - 0.75 with no borrow gives -0.5, stored as 0.5 with a borrow of 2^-24 for the next step.
// The default start is not run here, so the state must already be seeded or restored.
float Ranlux::step() {
  float uni =
      seeds_[static_cast<std::size_t>(j24_)] - seeds_[static_cast<std::size_t>(i24_)] - carry_;
  if (uni < 0.0f) {
    uni = uni + 1.0f;
    carry_ = twom24_;
  } else {
    carry_ = 0.0f;
  }
  seeds_[static_cast<std::size_t>(i24_)] = uni;
  // Both indices move down one place, 1 wrapping to 24, and so stay the same distance apart.
  i24_ = next_[static_cast<std::size_t>(i24_)];
  j24_ = next_[static_cast<std::size_t>(j24_)];
  return uni;
}

// L'Ecuyer's s <- 40014 s mod 2147483563 in Schrage's form (intermediates within
// 32 bits) gives the 24 starting values.
void Ranlux::seed_from(std::int32_t s) {
  twom24_ = 1.0f;
  std::array<std::int32_t, 25> iseeds{};
  for (std::size_t k = 1; k <= 24; ++k) {
    twom24_ = twom24_ * 0.5f;
    const std::int32_t q = s / 53668;
    // 2147483563 = 40014 * 53668 + 12211, which is why this difference equals the product modulo
    // that number once a negative result is corrected.
    s = 40014 * (s - q * 53668) - q * 12211;
    if (s < 0) s = s + 2147483563;
    iseeds[k] = s % kTwo24;
  }
  twom12_ = twom24_ * 4096.0f;
  for (std::size_t k = 1; k <= 24; ++k) {
    seeds_[k] = static_cast<float>(iseeds[k]) * twom24_;
    next_[k] = static_cast<std::int32_t>(k) - 1;
  }
  next_[1] = 24;
  i24_ = 24;
  j24_ = 10;
  carry_ = 0.0f;
  // Prevents a state of all zeros without a borrow, from which step would return 0 for ever.
  if (seeds_[24] == 0.0f) carry_ = twom24_;
}

void Ranlux::generate(float* vec, std::int32_t n) {
  if (notyet_) {
    notyet_ = false;
    inseed_ = kDefaultSeed;
    message(" RANLUX DEFAULT INITIALIZATION: " + i(kDefaultSeed, 12));
    luxlev_ = 3;
    nskip_ = kNdskip[3];
    in24_ = 0;
    kount_ = 0;
    mkount_ = 0;
    message(" RANLUX DEFAULT LUXURY LEVEL =  " + i(luxlev_, 2) + "      p =" + i(nskip_ + 24, 4));
    seed_from(kDefaultSeed);
  }
  // 64 bits so that a call past the documented limit cannot overflow.
  std::int64_t kount = kount_;
  for (std::int32_t ivec = 0; ivec < n; ++ivec) {
    float uni = step();
    // Small values get their low-order bits from the next lagged value.
    if (uni < twom12_) {
      // A value below 2^-12 has few significant bits left, so bits down to 2^-48 are added. The
      // lagged value is only read, not consumed, so the step count is unaffected, and the
      // replacement of an exact zero keeps the output above 0.
      uni = uni + twom24_ * seeds_[static_cast<std::size_t>(j24_)];
      if (uni == 0.0f) uni = twom24_ * twom24_;
    }
    vec[ivec] = uni;
    ++in24_;
    // in24_ survives between calls, so splitting a request does not change the sequence. Discarded
    // values count too: 30 numbers from a fresh level 3 state give a count of 30 + 199 = 229 and
    // leave in24_ at 6.
    if (in24_ == 24) {
      in24_ = 0;
      kount += nskip_;
      for (std::int32_t isk = 0; isk < nskip_; ++isk) step();
    }
  }
  kount += n;
  // Carries whole billions into mkount_, keeping kount_ within 0..999999999.
  while (kount > kBillion - 1) {
    ++mkount_;
    kount -= kBillion;
  }
  kount_ = static_cast<std::int32_t>(kount);
}

void Ranlux::go(std::int32_t level, std::int32_t seed, std::int32_t k1, std::int32_t k2) {
  if (level < 0) {
    luxlev_ = 3;
  } else if (level <= 4) {
    luxlev_ = level;
  } else if (level < 24 || level > 2000) {
    luxlev_ = 4;
    message(" RANLUX ILLEGAL LUXURY RLUXGO: " + i(level, 7));
  } else {
    luxlev_ = level;
    for (std::int32_t k = 0; k <= 4; ++k) {
      // A p that matches a standard level is stored as that level, so 223 becomes 3.
      if (level == kNdskip[k] + 24) luxlev_ = k;
    }
  }
  if (luxlev_ <= 4) {
    nskip_ = kNdskip[luxlev_];
    message(" RANLUX LUXURY LEVEL SET BY RLUXGO :" + i(luxlev_, 2) + "     P=" + i(nskip_ + 24, 4));
  } else {
    nskip_ = luxlev_ - 24;
    message(" RANLUX P-VALUE SET BY RLUXGO TO:" + i(luxlev_, 5));
  }
  in24_ = 0;
  if (seed < 0) message(" Illegal initialization by RLUXGO, negative input seed");
  std::int32_t s = kDefaultSeed;
  if (seed > 0) {
    s = seed;
    message(" RANLUX INITIALIZED BY RLUXGO FROM SEEDS" + i(s, 12) + i(k1, 12) + i(k2, 12));
  } else {
    message(" RANLUX INITIALIZED BY RLUXGO FROM DEFAULT SEED");
  }
  inseed_ = s;
  notyet_ = false;
  seed_from(s);
  kount_ = k1;
  mkount_ = k2;
  // Replays the steps one by one from the seed, k2 full billions and then k1, so the time grows
  // with the count; save and restore avoid this.
  if (static_cast<std::int64_t>(k1) + k2 != 0) {
    for (std::int64_t iouter = 1; iouter <= static_cast<std::int64_t>(k2) + 1; ++iouter) {
      const std::int32_t inner = iouter == static_cast<std::int64_t>(k2) + 1 ? k1 : kBillion;
      for (std::int32_t isk = 0; isk < inner; ++isk) step();
    }
    const std::int32_t p = nskip_ + 24;
    // The position in the cycle is the total count modulo p, reduced in parts to stay within 64
    // bits. At level 3 a count of 229 gives 229 % 223 = 6.
    std::int64_t in24 = kount_ % p;
    if (mkount_ > 0) in24 = (static_cast<std::int64_t>(mkount_) * (kBillion % p) + in24) % p;
    in24_ = static_cast<std::int32_t>(in24);
    // A count taken between calls always ends inside the 24 delivered numbers.
    if (in24_ > 23) {
      message("  Error in RESTARTING with RLUXGO:");
      message("  The values" + i(seed, 11) + i(k1, 11) + i(k2, 11) +
              " cannot occur at luxury level" + i(luxlev_, 5));
      in24_ = 0;
    }
  }
}

void Ranlux::at(std::int32_t& level, std::int32_t& seed, std::int32_t& k1, std::int32_t& k2) const {
  level = luxlev_;
  seed = inseed_;
  k1 = kount_;
  k2 = mkount_;
}

void Ranlux::save(std::int32_t* state) const {
  for (std::size_t k = 1; k <= 24; ++k) {
    // Scaling by 2^24 is exact, so the integers reproduce the floats bit for bit.
    state[k - 1] = static_cast<std::int32_t>((seeds_[k] * 4096.0f) * 4096.0f);
  }
  // A freshly seeded level 3 state packs to 24 + 1000 + 0 + 3000000 = 3001024.
  std::int32_t packed = i24_ + 100 * j24_ + 10000 * in24_ + 1000000 * luxlev_;
  if (carry_ > 0.0f) packed = -packed;
  state[24] = packed;
}

bool Ranlux::restore(const std::int32_t* state) {
  message(" FULL INITIALIZATION OF RANLUX WITH 25 INTEGERS:");
  for (std::size_t line = 0; line < 5; ++line) {
    std::string text = "     ";
    for (std::size_t k = 0; k < 5; ++k) text += i(state[line * 5 + k], 12);
    message(text);
  }
  auto reject = [this](std::size_t element, std::int32_t value) {
    message(" RANLUX STATE REJECTED BY RLUXIN, ELEMENT" + i(static_cast<std::int64_t>(element), 3) +
            " =" + i(value, 12) + ", GENERATOR UNCHANGED");
    return false;
  };
  // Validation finishes before any member is assigned, which is what leaves a rejected generator
  // unchanged.
  for (std::size_t k = 0; k < 24; ++k) {
    if (state[k] < 0 || state[k] >= kTwo24) return reject(k + 1, state[k]);
  }
  // Widened first because the most negative 32-bit value has no 32-bit absolute value.
  std::int64_t d = std::llabs(static_cast<std::int64_t>(state[24]));
  const auto i24 = static_cast<std::int32_t>(d % 100);
  d /= 100;
  const auto j24 = static_cast<std::int32_t>(d % 100);
  d /= 100;
  const auto in24 = static_cast<std::int32_t>(d % 100);
  d /= 100;
  const auto luxlev = static_cast<std::int32_t>(d);
  const bool lag_ok = i24 >= 1 && i24 <= 24 && j24 >= 1 && j24 <= 24 && (i24 - j24 + 24) % 24 == 14;
  if (!lag_ok || in24 > 23) return reject(25, state[24]);

  notyet_ = false;
  // The ring and the scale factors are not in the vector and are rebuilt, as this object may never
  // have been seeded.
  twom24_ = 1.0f;
  for (std::size_t k = 1; k <= 24; ++k) {
    next_[k] = static_cast<std::int32_t>(k) - 1;
    twom24_ = twom24_ * 0.5f;
  }
  next_[1] = 24;
  twom12_ = twom24_ * 4096.0f;
  for (std::size_t k = 1; k <= 24; ++k) seeds_[k] = static_cast<float>(state[k - 1]) * twom24_;
  carry_ = state[24] < 0 ? twom24_ : 0.0f;
  i24_ = i24;
  j24_ = j24;
  in24_ = in24;
  luxlev_ = luxlev;
  if (luxlev_ <= 4) {
    nskip_ = kNdskip[luxlev_];
    message(" RANLUX LUXURY LEVEL SET BY RLUXIN TO: " + i(luxlev_, 2));
  } else if (luxlev_ >= 24) {
    nskip_ = luxlev_ - 24;
    message(" RANLUX P-VALUE SET BY RLUXIN TO:" + i(luxlev_, 5));
  } else {
    nskip_ = kNdskip[4];
    message(" RANLUX ILLEGAL LUXURY RLUXIN: " + i(luxlev_, 5));
    luxlev_ = 4;
  }
  // Marks that the state came from a vector, not a seed; at() then reports -1.
  inseed_ = -1;
  return true;
}

}  // namespace numerics

namespace {

// The one process-wide generator behind the five entry points.
numerics::Ranlux& shared_generator() {
  // Constructed on the first call of any entry point; seeding waits until generate, go or restore.
  static numerics::Ranlux generator;
  return generator;
}

}  // namespace

void RANLUX(float* vec, std::int32_t n) {
  shared_generator().generate(vec, n);
}

void RLUXGO(std::int32_t level, std::int32_t seed, std::int32_t k1, std::int32_t k2) {
  shared_generator().go(level, seed, k1, k2);
}

void RLUXAT(std::int32_t& level, std::int32_t& seed, std::int32_t& k1, std::int32_t& k2) {
  shared_generator().at(level, seed, k1, k2);
}

void RLUXUT(std::int32_t* state) {
  shared_generator().save(state);
}

void RLUXIN(const std::int32_t* state) {
  shared_generator().restore(state);
}

}  // namespace gaplimit
