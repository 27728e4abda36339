// The simulated devices' logs of what they received: the most recent entries only, so that a
// long run does not grow them without bound.
#pragma once

#include <cstddef>
#include <deque>
#include <utility>

namespace zum::sim {

// Appends `entry`, dropping the oldest entry first when the log holds `cap` entries.
template <typename T>
void PushCapped(std::deque<T>& log, T entry, size_t cap) {
    if (log.size() >= cap) log.pop_front();
    log.push_back(std::move(entry));
}

}  // namespace zum::sim
