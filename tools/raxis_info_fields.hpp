// How raxis-info shows the header fields it lists: a label, a unit ("" for none) and what
// the value is, one row for each field with a key in raxis::ipHeaderFields, in that table's
// order. What the field is on disk, and its key, are the format table's.
#pragma once

#include <cstddef>
#include <iterator>
#include <string_view>

#include "raxis/ip_header.hpp"

namespace raxis_info {

struct FieldLabel {
    std::string_view name;  // the format table's row
    std::string_view label;
    std::string_view unit;
    std::string_view meaning;
};

inline constexpr FieldLabel fieldLabels[] = {
    {"instrumentType", "instrument type", "", "model of the instrument"},
    {"version", "version", "", "version of the header format"},
    {"crystalName", "crystal name", "", "name given to the crystal"},
    {"crystalSystem", "crystal system", "", "crystal system of the cell"},
    {"cellA", "cell a", "Å", "unit cell edge a"},
    {"cellB", "cell b", "Å", "unit cell edge b"},
    {"cellC", "cell c", "Å", "unit cell edge c"},
    {"cellAlpha", "cell α", "°", "unit cell angle between b and c"},
    {"cellBeta", "cell β", "°", "unit cell angle between a and c"},
    {"cellGamma", "cell γ", "°", "unit cell angle between a and b"},
    {"spaceGroup", "space group", "", "space group symbol"},
    {"mosaicity", "mosaicity", "°", "mosaic spread of the crystal"},
    {"memo", "memo", "", "free text; a run appends its program name and date"},
    {"date", "date", "", "date of the measurement"},
    {"operatorName", "operator", "", "who measured"},
    {"xrayTarget", "X-ray target", "", "anode material of the source"},
    {"wavelength", "wavelength", "Å", "X-ray wavelength"},
    {"monochromator", "monochromator", "", "kind of monochromator"},
    {"monochromatorTwoTheta", "monochromator 2θ", "°", "the monochromator's 2θ"},
    {"collimator", "collimator", "", "collimator in the beam"},
    {"filter", "filter", "", "filter in the beam"},
    {"distance", "crystal-to-detector distance", "mm", "from the crystal to the detector"},
    {"generatorVoltage", "generator voltage", "kV", "X-ray generator voltage"},
    {"generatorCurrent", "generator current", "mA", "X-ray generator current"},
    {"focus", "focus", "", "focal spot of the source"},
    {"xrayMemo", "X-ray memo", "", "free text on the source"},
    {"cameraTypeCode", "camera type code", "", "0 flat, 1 cylindrical"},
    {"oscillationType", "oscillation type", "", "kind of oscillation"},
    {"spindleAxis", "crystal mount spindle axis", "", "crystal axis nearest the spindle"},
    {"beamAxis", "crystal mount beam axis", "", "crystal axis nearest the beam"},
    {"phiDatum", "φ datum", "°", "φ the oscillation is counted from"},
    {"oscillationStart", "oscillation start", "°", "φ at the start of the exposure"},
    {"oscillationEnd", "oscillation end", "°", "φ at its end"},
    {"frameNumber", "frame number", "", "number of the frame in its series"},
    {"exposureTime", "exposure time", "min", "length of the exposure"},
    {"xCentre", "direct beam x", "pixels", "x of the direct beam"},
    {"zCentre", "direct beam z", "pixels", "z of the direct beam"},
    {"omega", "ω", "°", "goniometer ω"},
    {"chi", "χ", "°", "goniometer χ"},
    {"twoTheta", "2θ", "°", "detector 2θ"},
    {"mu", "μ", "°", "goniometer μ"},
    {"xPixels", "xPixels", "", "pixels along a line"},
    {"zPixels", "zPixels", "", "lines of the image"},
    {"xPixelSize", "xPixelSize", "mm", "width of a pixel"},
    {"zPixelSize", "zPixelSize", "mm", "height of a pixel"},
    {"recordLength", "recordLength", "bytes", "length of every record"},
    {"recordCount", "recordCount", "", "records after the header, one a line"},
    {"startingLine", "starting line", "", "first line read off the plate"},
    {"plateNumber", "plate number", "", "image plate that was read"},
    {"rato", "rato", "", "factor of a stored value with the overflow mark"},
    {"fadingTimeStart", "fading time at the start of the read", "", "fading time when the read began"},
    {"fadingTimeEnd", "fading time at the end of the read", "", "fading time when the read ended"},
    {"hostType", "host type", "", "computer that wrote the file"},
    {"plateType", "plate type", "", "kind of image plate"},
    {"horizontalScanCode", "horizontal scan code", "", "direction of the horizontal scan"},
    {"verticalScanCode", "vertical scan code", "", "direction of the vertical scan"},
    {"frontBackScanCode", "front/back scan code", "", "side of the plate that was scanned"},
};

// Every listed field has its row and no row is left over: a field added to the format table
// or renamed there fails here until raxis-info knows how to show it.
constexpr bool labelsFollowTheListedFields() {
    std::size_t row = 0;
    for (const raxis::HeaderField& f : raxis::ipHeaderFields) {
        if (!f.listed()) continue;
        if (row == std::size(fieldLabels) || fieldLabels[row].name != f.name) return false;
        ++row;
    }
    return row == std::size(fieldLabels);
}
static_assert(labelsFollowTheListedFields(), "one label row for each listed header field, in the table's order");

// The row of a listed field.
constexpr const FieldLabel& labelOf(const raxis::HeaderField& field) {
    for (const FieldLabel& row : fieldLabels)
        if (row.name == field.name) return row;
    return fieldLabels[0];  // not reached for a listed field: the check above holds
}

}  // namespace raxis_info
