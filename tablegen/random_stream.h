#pragma once
// The generator's streams are the pseudo-experiments' (gaplimit/toys/stream.h):
// Philox4x64-10 keyed by (seed, table), counter (block, experiment, record, 0).
#include "gaplimit/toys/stream.h"

namespace gaplimit::tablegen {

using RandomStream = toys::Stream;

}  // namespace gaplimit::tablegen
