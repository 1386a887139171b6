#pragma once

#include "core/random_source.h"

#include <random>

namespace netclock {

// Uniform integers from a generator seeded once from std::random_device.
class StdRandomSource final : public RandomSource {
public:
    StdRandomSource();
    int uniform(int low, int high) override;

private:
    std::mt19937 m_engine;
};

}  // namespace netclock
