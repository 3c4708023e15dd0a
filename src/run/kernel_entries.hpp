// What every kernel file shares (included only by the kernels' own sources, which are the
// files compiled with their options): the body helpers, always inlined so that each entry is
// compiled whole for its instruction set, and the attributes that make an entry of a set.
#pragma once

#include <cstdint>

#include "raxis/pixel_codec.hpp"

#define TAREL_INLINE [[gnu::always_inline]] inline

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// x86-64 guarantees only SSE2; AVX2 doubles the lanes and AVX-512 doubles them again
// (with masked tails and 64-bit conversions, hence BW, VL and DQ beside F) where the CPU
// has them.
#define TAREL_X86_ENTRIES 1
#define TAREL_AVX2 [[gnu::target("avx2")]]
#define TAREL_AVX512 [[gnu::target("avx512f,avx512bw,avx512vl,avx512dq")]]
#endif

namespace tarel {

// Whether any of the values, stored in the order Swap says, carries the overflow mark.
template <bool Swap>
TAREL_INLINE bool anyMarked(const std::uint16_t* values, std::int32_t count) {
    std::uint16_t all = 0;
    for (std::int32_t i = 0; i < count; ++i) all |= values[i];
    return (all & raxis::storedMark<Swap>) != 0;
}

}  // namespace tarel
