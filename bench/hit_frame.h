// A frame of hits as a detector records them, for the benchmarks of cluster finding and the whole path:
// dots, small blobs and short straight tracks (or dots only), values 1..500, until the share of pixels hit
// reaches occupancy.
#pragma once

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace bench {

inline std::vector<int16_t> hitFrame(int side, double occupancy, bool mixed, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::vector<int16_t> frame(static_cast<size_t>(side) * side, 0);
    std::uniform_int_distribution<int> pos(0, side - 1), value(1, 500);
    const size_t target = static_cast<size_t>(occupancy * static_cast<double>(frame.size()));
    size_t hits = 0;
    auto hit = [&](int x, int y) {
        if (x < 0 || y < 0 || x >= side || y >= side)
            return;
        int16_t& p = frame[static_cast<size_t>(y) * side + x];
        hits += p == 0;
        p = static_cast<int16_t>(value(rng));
    };
    for (int shape = 0; hits < target; ++shape) {
        const int x = pos(rng), y = pos(rng);
        if (!mixed || shape % 3 == 0) {
            hit(x, y);
        } else if (shape % 3 == 1) {
            const int r = 1 + shape % 4;
            for (int dy = -r; dy <= r; ++dy)
                for (int dx = -r; dx <= r; ++dx)
                    if (dx * dx + dy * dy <= r * r)
                        hit(x + dx, y + dy);
        } else {
            const double a = (shape % 17) * 0.37;
            for (int k = 0; k < 30; ++k)
                hit(x + static_cast<int>(k * std::cos(a)), y + static_cast<int>(k * std::sin(a)));
        }
    }
    return frame;
}

} // namespace bench
