#pragma once

namespace netclock {

// Integers drawn at random.
class RandomSource {
public:
    virtual ~RandomSource() = default;

    // An integer from `low` to `high`, both included.
    virtual int uniform(int low, int high) = 0;
};

}  // namespace netclock
