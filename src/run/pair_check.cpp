/*
 * Two checked inputs become either an output plan or the first refusal met, in a fixed order of
 * tests. The inputs are only read, and the plan holds its own copy of the header.
 */
#include "run/pair_check.hpp"

#include "raxis/header_checks.hpp"
#include "run/messages.hpp"

namespace tarel {

PairCheck checkPair(CheckedInput file1, CheckedInput file2, const std::optional<OffsetChoice>& offsets,
                    std::string_view date) {
    const raxis::IpHeader& header1 = file1.record.header;
    const raxis::IpHeader& header2 = file2.record.header;
    PairCheck check;
    // Returns a copy of check, so a format notice already set travels with the refusal.
    const auto refuse = [&check](PairRefusal::RestsOn restsOn, Message message) {
        check.refusal = PairRefusal{restsOn, messageText(message)};
        return check;
    };
    if (!raxis::checkPixelSizesMatch(header1, header2))
        return refuse(PairRefusal::RestsOn::Headers, Message::PixelSizeMismatch);
    check.formatNotice = file1.record.headerSwap != file2.record.headerSwap || file1.codec.rato != file2.codec.rato;
    if (!offsets) return refuse(PairRefusal::RestsOn::Arguments, Message::InvalidArguments);
    OffsetChoice chosen = *offsets;
    if (chosen.autoOffset) {
        if (!centresRecorded(header1, header2))
            return refuse(PairRefusal::RestsOn::Headers, Message::CentresNotRecorded);
        // Works on the centres as the inputs record them; planOutput clamps only its own copy.
        chosen = autoOffset(header1, header2);
    }
    // The output carries file 1's header; file 2's texts are never written.
    raxis::HeaderRecord trimmed1 = file1.record;
    // Trimmed before planning, because planOutput expects trimmed texts when it stamps the memo.
    raxis::trimHeaderRecord(trimmed1);
    check.plan = planOutput(trimmed1, file2.record, chosen.xOffset, chosen.zOffset, date);
    return check;
}

}  // namespace tarel
