#pragma once

// The connection interval ranges the low-latency switch asks for, in the radio's units of
// 1.25 ms, each with the name the privileged helper takes for it. Plain C++: the helper links
// no Qt, and the switch and the helper must mean the same range by the same name.

#include <cstdint>
#include <string_view>

namespace LinkRanges {

struct Named {
    std::string_view name;
    std::uint16_t min;
    std::uint16_t max;
};

// 7.5–15 ms. Android accepts it; a central that came at 7.5, 11.25 or 15 ms lies inside it, so
// the kernel asks nothing of it and it is never slowed.
inline constexpr Named fast{"fast", 6, 12};
// 15 ms. The accessory rules of Apple's phones: minimum at least 15 ms and a multiple of it,
// maximum 15 ms above the minimum or both 15 ms; a request outside them may be refused. Their
// phones never connect below 15 ms, so none is slowed either.
inline constexpr Named apple{"apple", 12, 12};

} // namespace LinkRanges
