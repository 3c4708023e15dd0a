// Frames of the largest size the program takes, 10000 x 10000, for runs that must still be
// working when a test acts on them. They are written sparse: the header record, then a
// hole to the full length, which reads as zeros and takes no disk.
#pragma once

#include <cstdint>
#include <filesystem>

#include "testkit/raxis_fixture.hpp"

namespace e2e {

inline constexpr std::int32_t largeSide = 10000;

inline fixture::RaxisFile largeFrame(fixture::Order headerOrder = fixture::Order::Big) {
    fixture::RaxisFile f;
    f.headerOrder = headerOrder;
    f.pixelOrder = headerOrder;
    f.xPixels = largeSide;
    f.zPixels = largeSide;
    f.xCentre = 5000.0f;
    f.zCentre = 5000.0f;
    return f;
}

inline void writeSparse(const std::filesystem::path& path, fixture::RaxisFile f) {
    const auto size = static_cast<std::uintmax_t>(f.effectiveRecordCount() + 1) *
                      static_cast<std::uintmax_t>(f.effectiveRecordLength());
    f.length = 2048;
    f.writeTo(path);
    std::filesystem::resize_file(path, size);
}

}  // namespace e2e
