#pragma once

#include "core/random_source.h"

#include <deque>
#include <utility>
#include <vector>

namespace netclock::test {

// Hands out the scripted `numbers` in order, then `low` of each range asked
// for; records every range asked for.
class FakeRandomSource final : public RandomSource {
public:
    std::deque<int> numbers;
    std::vector<std::pair<int, int>> rangesAsked;

    int uniform(int low, int high) override
    {
        rangesAsked.emplace_back(low, high);
        if (numbers.empty())
            return low;
        const int number = numbers.front();
        numbers.pop_front();
        return number;
    }
};

}  // namespace netclock::test
