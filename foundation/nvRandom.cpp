// TnvRandom: one guarded Mersenne Twister for the whole process.
#include "foundation/nvRandom.h"

#include "foundation/nvExceptions.h"
#include "foundation/nvSysUtils.h"

#include <mutex>
#include <random>

namespace nv {

namespace {

struct RandomShared {
    std::mutex lock;
    TnvRandomGenerator rng{std::random_device{}()};
};

RandomShared &randomShared() {
    static RandomShared g;
    return g;
}

} // namespace

void TnvRandom::Randomize() {
    std::random_device rd;
    const uint64_t seed = (uint64_t(rd()) << 32) ^ rd();
    Randomize(seed);
}

void TnvRandom::Randomize(uint64_t Seed) {
    RandomShared &g = randomShared();
    std::lock_guard lock(g.lock);
    g.rng.seed(Seed);
}

int32_t TnvRandom::Random(int32_t Range) {
    if (Range < 1)
        throw EArgumentOutOfRangeException(
            u"the range of a random number must be at least 1, not " + IntToStr(Range));
    RandomShared &g = randomShared();
    std::lock_guard lock(g.lock);
    return std::uniform_int_distribution<int32_t>(0, Range - 1)(g.rng);
}

TnvRandomGenerator TnvRandom::SetGenerator(TnvRandomGenerator Generator) {
    RandomShared &g = randomShared();
    std::lock_guard lock(g.lock);
    std::swap(g.rng, Generator);
    return Generator;
}

double TnvRandom::Random() {
    RandomShared &g = randomShared();
    std::lock_guard lock(g.lock);
    return std::uniform_real_distribution<double>(0.0, 1.0)(g.rng);
}

} // namespace nv
