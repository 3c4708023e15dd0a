// The run's checks of its two inputs and their offsets, in the program's order, and the
// output plan they lead to: the one sequence of the program's driver and of frames combined
// in memory. Pure: what a refusal costs (a check of the inputs whole, the usage lines, a
// message) is left to the caller.
#pragma once

#include <optional>
#include <string_view>

#include "raxis/ip_header.hpp"
#include "raxis/pixel_codec.hpp"
#include "run/arguments.hpp"
#include "run/output_plan.hpp"

namespace tarel {

// One input as read and checked: its header record in host order, normalised, and the codec
// its rato gives.
struct CheckedInput {
    const raxis::HeaderRecord& record;
    const raxis::PixelCodec& codec;
};

struct PairRefusal {
    // Headers: what both inputs' headers say (pixel sizes, centres). A compressed input may
    // have handed out wrong header bytes before its checks could tell, so such a refusal is
    // believed only once both inputs are found whole. Arguments: the argument list.
    enum class RestsOn { Headers, Arguments };
    RestsOn restsOn;
    const char* message;
};

struct PairCheck {
    // The inputs differ in header byte order or rato: the format notice is due. Set once
    // the pixel sizes match, so also before a refusal of the offsets or the centres.
    bool formatNotice = false;
    std::optional<PairRefusal> refusal;
    OutputPlan plan;  // unless refused
};

// The pixel sizes, the format notice, the offsets (null: the argument list was refused), the
// centres when the offsets are auto, then the plan of the output with file 1's texts trimmed
// and its memo stamped with `date`.
PairCheck checkPair(CheckedInput file1, CheckedInput file2, const std::optional<OffsetChoice>& offsets,
                    std::string_view date);

}  // namespace tarel
