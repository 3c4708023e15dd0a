/*
 * An output's geometry and header are worked out here as plain values. planImage derives them from
 * one header, planOutput adds the memo stamp and the meeting with file 2, and outputHeaderBlocks
 * turns the plan into file bytes for a given line count.
 */
#include "run/output_plan.hpp"

#include <cstring>

#include "raxis/byte_order.hpp"
#include "raxis/header_checks.hpp"
#include "run/messages.hpp"

namespace tarel {

float clampCentre(float centre, std::int32_t pixels) {
    const double c = centre;
    // The negated test also catches NaN: for 100 pixels, 100 and NaN both give 99, while 99.5
    // stays.
    if (!(c < static_cast<double>(pixels))) return static_cast<float>(pixels - 1);
    if (c < 0.0) return 0.0f;
    return centre;
}

OutputPlan planImage(const raxis::HeaderRecord& image) {
    OutputPlan plan;
    plan.header = image;
    raxis::IpHeader& header = plan.header.header;
    plan.width = header.xPixels;
    plan.lines = header.recordCount;
    plan.recordLength = raxis::outputRecordLength(header.xPixels, image.oldLayout);
    plan.lineValues = plan.recordLength / 2;
    header.xCentre = clampCentre(header.xCentre, header.xPixels);
    header.zCentre = clampCentre(header.zCentre, header.zPixels);
    header.recordLength = plan.recordLength;
    return plan;
}

OutputPlan planOutput(const raxis::HeaderRecord& file1, const raxis::HeaderRecord& file2, std::int32_t xOffset,
                      std::int32_t zOffset, std::string_view date) {
    OutputPlan plan = planImage(file1);
    raxis::stampMemo(plan.header.header, programName, date);

    const raxis::IpHeader& header2 = file2.header;
    plan.xOffset = xOffset;
    plan.zOffset = zOffset;
    plan.bands = overlapBands(plan.width, plan.lines, header2.xPixels, header2.recordCount, xOffset, zOffset);
    plan.file2Start = raxis::lineOffset(zOffset > 0 ? zOffset : 0, header2.recordLength);
    return plan;
}

HeaderBlocks outputHeaderBlocks(const OutputPlan& plan, std::int32_t lines) {
    raxis::HeaderRecord record = plan.header;
    raxis::IpHeader& header = record.header;
    header.recordCount = lines;
    header.zPixels = lines;
    // With 500 lines kept, a centre of 900 becomes 499; with none there is no edge pixel to move
    // to.
    if (lines > 0 && !(static_cast<double>(header.zCentre) < static_cast<double>(lines)))
        header.zCentre = static_cast<float>(lines - 1);
    // Converts the copy in place, so host-order changes must come before this.
    raxis::convertHeader(record);
    HeaderBlocks blocks;
    std::memcpy(blocks.data(), &record.header, raxis::blockSize);
    std::memcpy(blocks.data() + raxis::blockSize, &record.block2, raxis::blockSize);
    return blocks;
}

}  // namespace tarel
