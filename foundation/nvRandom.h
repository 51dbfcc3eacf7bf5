// TnvRandom: the process-wide pseudo-random generator that scripts share (Random, Randomize,
// RandomEx). One generator behind a lock, so every thread draws from the same sequence.
#pragma once

#include "platform/nvProcessState.h"

#include <cstdint>
#include <random>

namespace nv {

// The generator with its place in the sequence; TnvRandomGenerator(Seed) starts the sequence
// that Randomize(Seed) starts.
using TnvRandomGenerator = std::mt19937_64;

struct TnvRandom {
    TnvRandom() = delete;
    // Reseeds the generator from the system's entropy source.
    static void Randomize();
    // Reseeds with a fixed value: the same seed gives the same sequence.
    static void Randomize(uint64_t Seed);
    // A number from 0 to Range - 1; Range must be at least 1 (EArgumentOutOfRangeException
    // otherwise).
    static int32_t Random(int32_t Range);
    // A number in [0, 1).
    static double Random();
    // Installs Generator and returns the one it replaced, where it was in its sequence.
    static TnvRandomGenerator SetGenerator(TnvRandomGenerator Generator);
};

// A generator of its own for a scope (a test's fixed seed); the process's comes back at the end
// of the scope where it was, whatever the scope drew or reseeded.
using ScopedRandomGenerator = ScopedProcessState<TnvRandomGenerator, &TnvRandom::SetGenerator>;

} // namespace nv
