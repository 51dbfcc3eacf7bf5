// TnvRandom: the process-wide pseudo-random generator that scripts share (Random, Randomize,
// RandomEx). One generator behind a lock, so every thread draws from the same sequence.
#pragma once

#include <cstdint>

namespace nv {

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
};

} // namespace nv
