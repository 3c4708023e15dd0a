// raxis-frames: writes a synthetic detector frame and a matching background frame, or a
// whole sweep of frames and its background.
//
//   raxis-frames [--width W] [--height H] [--header-order big|little]
//                [--pixel-order big|little] [--rato R] [--shift DX,DZ]
//                [--instrument R-AXIS|RAXIS] [--host-type TEXT] [--compress gz|bz2|xz|zst]
//                [--rings yes|no] [--spots FILE] [GEOMETRY AND SCAN] FRAME BACKGROUND
//   raxis-frames [OPTION]... --sweep N [--oscillation START,WIDTH] DIR
//
// GEOMETRY AND SCAN: --distance MM, --wavelength ANGSTROM, --beam-centre X,Z (pixels),
// --pixel-size MM[,MM], --two-theta DEG, --oscillation START,WIDTH (degrees), --datum DEG,
// --exposure MIN, --frame-number N, each written into the header as it holds them.
//
// The frame holds diffuse scatter falling off from the beam centre, a beam-stop shadow,
// powder rings and Bragg-like spots (the brightest stored with the overflow mark or
// saturated), with counting noise. The background holds the same diffuse scatter and
// shadow, without rings and spots, around a beam centre moved by (DX, DZ), so that
// FRAME - BACKGROUND shifted by the recorded centres leaves rings and spots.
// A sweep is N frames of one scene without spots (no crystal), each with noise of its own, its
// oscillation the one before's moved on by WIDTH and its frame number the one before's plus 1.
// Output depends only on the arguments: the noise comes from fixed generator states, and the
// header's acquisition fields (date, wavelength, distance, oscillation, exposure) are fixed
// values of a laboratory copper source unless given. `--spots` lists the spots placed, so that
// a spot finder's result can be judged. No file written may exist beforehand.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "raxis/byte_order.hpp"
#include "raxis/compression.hpp"
#include "raxis/header_checks.hpp"
#include "raxis/header_setting.hpp"
#include "raxis/input_stream.hpp"
#include "raxis/ip_header.hpp"
#include "raxis/pixel_codec.hpp"

#ifdef RAXIS_FRAMES_COMPRESS
#include "tools/compress.hpp"
#endif

namespace {

#ifndef TAREL_PROJECT_VERSION
#error "TAREL_PROJECT_VERSION must give the project's version"
#endif

struct Options {
    std::int32_t width = 3000;
    std::int32_t height = 3000;
    bool headerLittle = false;
    bool pixelLittle = false;
    float rato = 8.0f;
    std::int32_t shiftX = 2;
    std::int32_t shiftZ = 1;
    // Readers recognise the format by this text at byte 0, and not all by the same one.
    std::string instrument = "R-AXIS";
    // The host-type text at byte 812, blank-padded; some readers take a header as stored
    // big-endian only when it names a host they know. None is written unless asked for.
    std::string hostType;
    // Both files are written in this compression, as archives keep frames.
    raxis::Compression compression = raxis::Compression::None;
    std::string frame;
    std::string background;
    std::string spots;  // CSV list of the frame's spots; none when empty
    // Powder rings in the frame. A spot finder joins a spot on a ring to the ring, so frames
    // that judge one by its spots alone are made without them.
    bool rings = true;
    // The geometry and the scan, in the header's units, as a laboratory copper source with a
    // flat image plate writes them; the beam centre, when not given, near the middle.
    float distance = 150.0f;                                // mm
    float wavelength = 1.5418f;                             // Cu K-alpha, weighted mean, in angstrom
    std::optional<std::pair<float, float>> beamCentre;      // pixels
    float xPixelSize = 0.1f, zPixelSize = 0.1f;             // mm
    float twoTheta = 0.0f;                                  // degrees
    double oscillationStart = 0.0, oscillationWidth = 1.0;  // degrees, from the datum
    std::string oscillationText = "0,1";                    // as given, for a refusal
    float datum = 0.0f;                                     // degrees
    float exposure = 5.0f;                                  // minutes
    std::int32_t frameNumber = 1;
    // Frames of a sweep written into sweepFolder; none: one frame and its background.
    std::int32_t sweep = 0;
    std::string sweepFolder;
};

constexpr std::int32_t largestSweep = 999;  // the names' three digits

constexpr const char* usageText =
    "Usage: raxis-frames [OPTION]... FRAME BACKGROUND\n"
    "  or:  raxis-frames [OPTION]... --sweep N [--oscillation START,WIDTH] DIR\n"
    "Writes a synthetic R-AXIS frame (diffuse scatter, powder rings, spots, some values marked\n"
    "or saturated) and a background whose beam centre lies DX,DZ pixels away, for trying tarel\n"
    "out; or, with --sweep, N frames of one scene without spots, their angles advancing, as\n"
    "DIR/frame_001.img ... and DIR/background.img. The same arguments always give the same\n"
    "bytes; an existing file is never overwritten.\n"
    "\n"
    "  --width W, --height H       image size, 1 to 10000 pixels (default 3000 x 3000)\n"
    "  --header-order big|little   byte order of the header (default big: records of 2 x W bytes,\n"
    "                              at least 2048; little: rounded up to a multiple of 512)\n"
    "  --pixel-order big|little    byte order of the stored pixel values (default big)\n"
    "  --rato R                    ratio of the overflow-marked values, 1 to 32768 (default 8)\n"
    "  --shift DX,DZ               background's beam centre minus the frame's (default 2,1)\n"
    "  --instrument R-AXIS|RAXIS   instrument type text at byte 0 (default R-AXIS)\n"
    "  --host-type TEXT            host-type text at byte 812, at most 10 characters (default none)\n"
    "  --compress gz|bz2|xz|zst    write the files compressed with gzip, bzip2, xz or zstd\n"
    "  --rings yes|no              powder rings in the frame (default yes)\n"
    "  --spots FILE                also write the frame's spots to FILE as CSV, x,z,height: the\n"
    "                              centre in pixels from the first pixel's centre, and the peak\n"
    "                              in counts above the background (not with --sweep)\n"
    "The geometry and the scan, in the header's units:\n"
    "  --distance MM               crystal-to-detector distance (default 150)\n"
    "  --wavelength ANGSTROM       wavelength (default 1.5418)\n"
    "  --beam-centre X,Z           direct beam position in pixels, which the scene is centred on\n"
    "                              (default near the middle)\n"
    "  --pixel-size MM[,MM]        pixel size, or x and z sizes (default 0.1)\n"
    "  --two-theta DEG             detector two-theta (default 0)\n"
    "  --oscillation START,WIDTH   oscillation start and width in degrees, from the datum; a\n"
    "                              sweep's first frame (default 0,1)\n"
    "  --datum DEG                 phi datum (default 0)\n"
    "  --exposure MIN              exposure time in minutes (default 5)\n"
    "  --frame-number N            frame number; a sweep's first frame's (default 1)\n"
    "  --sweep N                   write N frames (1 to 999) and the background into the\n"
    "                              existing folder DIR\n"
    "  -h, --help                  print this help and exit\n"
    "  --version                   print the version and exit\n";

// What the command line asks for: the files to write, or one of the answers that end the run.
struct Request {
    enum class Kind { Write, Help, Version, Refused } kind = Kind::Write;
    Options options;
    std::string message;  // why a request was refused
};

// "gz, bz2, xz or zst": the suffixes --compress takes.
std::string suffixList(std::span<const raxis::CompressionFormat> formats) {
    std::string list;
    for (std::size_t i = 0; i < formats.size(); ++i) {
        if (i > 0) list += i + 1 == formats.size() ? " or " : ", ";
        list += formats[i].suffix;
    }
    return list;
}

bool parseInt(std::string_view text, std::int32_t& out) {
    if (text.empty() || text.size() > 9) return false;
    std::size_t i = 0;
    bool negative = false;
    if (text[0] == '-' || text[0] == '+') {
        negative = text[0] == '-';
        i = 1;
    }
    if (i == text.size()) return false;
    std::int32_t value = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + (text[i] - '0');
    }
    out = negative ? -value : value;
    return true;
}

// A whole number within int32's range, with a sign or without.
bool parseInt32(std::string_view text, std::int32_t& out) {
    if (text.size() > 1 && text[0] == '+' && text[1] != '-') text.remove_prefix(1);
    const auto parsed = std::from_chars(text.data(), text.data() + text.size(), out);
    return !text.empty() && parsed.ec == std::errc{} && parsed.ptr == text.data() + text.size();
}

// A finite decimal (the C locale's point) that a float32 holds, rounded to the nearest; the
// double is kept for sums made before the rounding.
bool parseReal(std::string_view text, double& out) {
    const std::string copy(text);
    char* end = nullptr;
    const double value = std::strtod(copy.c_str(), &end);
    if (copy.empty() || *end != '\0' || !raxis::float32Of(value)) return false;
    out = value;
    return true;
}

bool parseFloat(std::string_view text, float& out) {
    double value = 0.0;
    if (!parseReal(text, value)) return false;
    out = *raxis::float32Of(value);
    return true;
}

// "A,B" into two values of a parser; `single` also takes "A" for both.
template <class T, class Parse>
bool parsePair(std::string_view text, T& a, T& b, Parse parse, bool single = false) {
    const std::size_t comma = text.find(',');
    if (comma == std::string_view::npos) return single && parse(text, a) && parse(text, b);
    return parse(text.substr(0, comma), a) && parse(text.substr(comma + 1), b);
}

bool parseOrder(std::string_view text, bool& little) {
    if (text == "big")
        little = false;
    else if (text == "little")
        little = true;
    else
        return false;
    return true;
}

// Two names that reach the same file once made absolute and normalised ("x.img", "./x.img").
bool sameName(const std::string& a, const std::string& b) {
    namespace fs = std::filesystem;
    std::error_code ignored;
    return fs::absolute(a, ignored).lexically_normal() == fs::absolute(b, ignored).lexically_normal();
}

Request parseRequest(int argc, char** argv) {
    Request r;
    Options& o = r.options;
    const auto refuse = [&r](std::string message) {
        r.kind = Request::Kind::Refused;
        r.message = std::move(message);
        return r;
    };
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            r.kind = Request::Kind::Help;
            return r;
        }
        if (arg == "--version") {
            r.kind = Request::Kind::Version;
            return r;
        }
        if (arg.size() > 2 && arg.substr(0, 2) == "--") {
            if (i + 1 >= argc) return refuse("option " + std::string(arg) + " needs a value");
            const std::string_view value = argv[++i];
            const std::string bad = "bad value for " + std::string(arg) + ": " + std::string(value);
            if (arg == "--width") {
                if (!parseInt(value, o.width)) return refuse(bad);
            } else if (arg == "--height") {
                if (!parseInt(value, o.height)) return refuse(bad);
            } else if (arg == "--header-order") {
                if (!parseOrder(value, o.headerLittle)) return refuse(bad);
            } else if (arg == "--pixel-order") {
                if (!parseOrder(value, o.pixelLittle)) return refuse(bad);
            } else if (arg == "--rato") {
                char* end = nullptr;
                const std::string copy(value);
                o.rato = std::strtof(copy.c_str(), &end);
                if (copy.empty() || *end != '\0' || !raxis::choosePixelCodec(o.rato, false)) return refuse(bad);
            } else if (arg == "--shift") {
                const std::size_t comma = value.find(',');
                if (comma == std::string_view::npos || !parseInt(value.substr(0, comma), o.shiftX) ||
                    !parseInt(value.substr(comma + 1), o.shiftZ))
                    return refuse(bad);
            } else if (arg == "--instrument") {
                if (value != "R-AXIS" && value != "RAXIS") return refuse(bad + " (R-AXIS or RAXIS)");
                o.instrument = value;
            } else if (arg == "--compress") {
                const std::span<const raxis::CompressionFormat> formats = raxis::compressionFormats();
                const auto k = std::find_if(formats.begin(), formats.end(),
                                            [&](const raxis::CompressionFormat& f) { return f.suffix == value; });
                if (k == formats.end()) return refuse(bad + " (" + suffixList(formats) + ")");
#ifndef RAXIS_FRAMES_COMPRESS
                return refuse("--compress is not available: this raxis-frames was built without the compressors");
#endif
                o.compression = k->kind;
            } else if (arg == "--rings") {
                if (value != "yes" && value != "no") return refuse(bad + " (yes or no)");
                o.rings = value == "yes";
            } else if (arg == "--spots") {
                if (value.empty()) return refuse(bad);
                o.spots = value;
            } else if (arg == "--host-type") {
                if (value.size() > 10) return refuse(bad + " (at most 10 characters)");
                o.hostType = value;
            } else if (arg == "--distance") {
                if (!parseFloat(value, o.distance) || !(o.distance > 0.0f))
                    return refuse(bad + " (mm, a number above 0 that a float32 holds)");
            } else if (arg == "--wavelength") {
                if (!parseFloat(value, o.wavelength) || !(o.wavelength > 0.0f))
                    return refuse(bad + " (angstrom, a number above 0 that a float32 holds)");
            } else if (arg == "--beam-centre") {
                std::pair<float, float> centre;
                if (!parsePair(value, centre.first, centre.second, parseFloat))
                    return refuse(bad + " (X,Z in pixels, numbers that a float32 holds)");
                o.beamCentre = centre;
            } else if (arg == "--pixel-size") {
                if (!parsePair(value, o.xPixelSize, o.zPixelSize, parseFloat, true) || !(o.xPixelSize > 0.0f) ||
                    !(o.zPixelSize > 0.0f))
                    return refuse(bad + " (MM or X,Z in mm, numbers above 0 that a float32 holds)");
            } else if (arg == "--two-theta") {
                if (!parseFloat(value, o.twoTheta)) return refuse(bad + " (degrees, a number that a float32 holds)");
            } else if (arg == "--oscillation") {
                if (!parsePair(value, o.oscillationStart, o.oscillationWidth, parseReal) || !(o.oscillationWidth > 0.0))
                    return refuse(bad + " (START,WIDTH in degrees, numbers that a float32 holds, WIDTH above 0)");
                o.oscillationText = value;
            } else if (arg == "--datum") {
                if (!parseFloat(value, o.datum)) return refuse(bad + " (degrees, a number that a float32 holds)");
            } else if (arg == "--exposure") {
                if (!parseFloat(value, o.exposure) || !(o.exposure >= 0.0f))
                    return refuse(bad + " (minutes, a number of 0 or more that a float32 holds)");
            } else if (arg == "--frame-number") {
                if (!parseInt32(value, o.frameNumber))
                    return refuse(bad + " (a whole number, -2147483648 to 2147483647)");
            } else if (arg == "--sweep") {
                if (!parseInt(value, o.sweep) || o.sweep < 1 || o.sweep > largestSweep)
                    return refuse(bad + " (1 to " + std::to_string(largestSweep) + " frames)");
            } else {
                return refuse("unknown option " + std::string(arg));
            }
        } else {
            positional.emplace_back(arg);
        }
    }
    if (o.sweep > 0) {
        if (positional.size() != 1) return refuse("give one folder, DIR, for the sweep (see --help)");
        if (!o.spots.empty()) return refuse("a sweep has no spots to list: --spots is not for --sweep");
    } else if (positional.size() != 2) {
        return refuse("give two file names, FRAME and BACKGROUND (see --help)");
    }
    if (o.width < 1 || o.width > raxis::maxImagePixels || o.height < 1 || o.height > raxis::maxImagePixels)
        return refuse("width and height must lie between 1 and " + std::to_string(raxis::maxImagePixels));
    // The last frame's end and number must still be what the header can hold.
    if (!raxis::float32Of(o.oscillationStart + o.oscillationWidth * std::max(o.sweep, 1)))
        return refuse("the oscillation ends beyond what the header can hold");
    // A width so small beside the angle that a frame's float32 ends meet would be a frame of no width.
    for (std::int32_t i = 0; i < std::max(o.sweep, 1); ++i) {
        const float start = *raxis::float32Of(o.oscillationStart + o.oscillationWidth * i);
        const float end = *raxis::float32Of(o.oscillationStart + o.oscillationWidth * (i + 1));
        if (end > start) continue;
        char shown[32];
        const auto printed = std::to_chars(shown, shown + sizeof shown, start);
        return refuse("bad value for --oscillation: " + o.oscillationText +
                      " (a width the header's float32 loses: frame " + std::to_string(i + 1) +
                      " would start and end at " + std::string(shown, printed.ptr) + ")");
    }
    const std::int64_t lastNumber = std::int64_t{o.frameNumber} + std::max(o.sweep, 1) - 1;
    if (lastNumber > std::numeric_limits<std::int32_t>::max())
        return refuse("the last frame's number, " + std::to_string(lastNumber) +
                      ", is beyond what the header can hold (2147483647)");
    if (o.sweep > 0) {
        std::error_code ignored;
        if (!std::filesystem::is_directory(positional[0], ignored))
            return refuse(positional[0] + " is not a folder; a sweep is written into an existing one");
        o.sweepFolder = positional[0];
        return r;
    }
    if (sameName(positional[0], positional[1]))
        return refuse("FRAME and BACKGROUND must be two files; both are " + positional[0]);
    for (const std::string& image : positional)
        if (!o.spots.empty() && sameName(o.spots, image))
            return refuse("the spot list must be a file of its own; " + image + " is an image");
    o.frame = positional[0];
    o.background = positional[1];
    return r;
}

// splitmix64: small, fast and the same on every host.
struct Generator {
    std::uint64_t state;
    std::uint64_t next() {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
    // Near-normal deviate from four 16-bit uniforms (variance 1); cheap enough for every pixel.
    float normal() {
        const std::uint64_t r = next();
        const std::uint32_t sum =
            static_cast<std::uint32_t>(r & 0xFFFF) + ((r >> 16) & 0xFFFF) + ((r >> 32) & 0xFFFF) + (r >> 48);
        return (static_cast<float>(sum) * (1.0f / 65536.0f) - 2.0f) * 1.7320508f;
    }
};

struct Spot {
    float x, z;
    float peak;
    float sigma;
    std::int32_t x0, x1, z0, z1;  // window, inclusive
    std::vector<float> profileX;
};

struct Scene {
    double centreX, centreZ;
    std::vector<float> radial;  // intensity at radius i / radialSteps
    std::vector<Spot> spots;    // sorted by z0
};

constexpr float radialSteps = 4.0f;

// Diffuse scatter with a beam-stop shadow, plus powder rings when `rings` is set.
std::vector<float> radialProfile(const Options& o, bool rings) {
    const double half = 0.5 * std::min(o.width, o.height);
    const double maxR = std::hypot(o.width, o.height) + 2.0;
    const double falloff = 0.35 * half + 1.0;
    const double stopRadius = std::max(2.0, 0.04 * half);
    const double ringWidth = std::max(1.2, 0.004 * half);
    const double ringRadius[] = {0.21, 0.34, 0.47, 0.63, 0.82};
    const double ringHeight[] = {1400, 900, 2200, 500, 700};
    std::vector<float> table(static_cast<std::size_t>(maxR * radialSteps) + 2);
    for (std::size_t i = 0; i < table.size(); ++i) {
        const double r = static_cast<double>(i) / radialSteps;
        const double q = r / falloff;
        double value = 700.0 / (1.0 + q * q) + 40.0 / (1.0 + 0.1 * q);
        if (r < stopRadius) value *= 0.03;
        if (rings)
            for (int k = 0; k < 5; ++k) {
                const double d = (r - ringRadius[k] * half) / ringWidth;
                value += ringHeight[k] * std::exp(-0.5 * d * d);
            }
        table[i] = static_cast<float>(value + 12.0);  // detector offset
    }
    return table;
}

std::vector<Spot> makeSpots(const Options& o, double cx, double cz, Generator& gen) {
    const double half = 0.5 * std::min(o.width, o.height);
    const double stopRadius = std::max(2.0, 0.04 * half);
    const std::int64_t count = static_cast<std::int64_t>(o.width) * o.height / 2500 + 4;
    std::vector<Spot> spots;
    spots.reserve(static_cast<std::size_t>(count));
    for (std::int64_t n = 0; n < count; ++n) {
        Spot s;
        s.x = static_cast<float>(gen.uniform() * o.width - 0.5);
        s.z = static_cast<float>(gen.uniform() * o.height - 0.5);
        const double u = gen.uniform();
        s.peak = static_cast<float>(150.0 * std::exp(8.5 * std::pow(u, 2.5)));
        s.sigma = static_cast<float>(0.8 + 0.8 * gen.uniform());
        if (std::hypot(s.x - cx, s.z - cz) < 1.5 * stopRadius) continue;
        const float reach = std::ceil(4.0f * s.sigma);
        s.x0 = std::max(0, static_cast<std::int32_t>(std::floor(s.x - reach)));
        s.x1 = std::min(o.width - 1, static_cast<std::int32_t>(std::ceil(s.x + reach)));
        s.z0 = std::max(0, static_cast<std::int32_t>(std::floor(s.z - reach)));
        s.z1 = std::min(o.height - 1, static_cast<std::int32_t>(std::ceil(s.z + reach)));
        for (std::int32_t x = s.x0; x <= s.x1; ++x) {
            const float d = (static_cast<float>(x) - s.x) / s.sigma;
            s.profileX.push_back(std::exp(-0.5f * d * d));
        }
        spots.push_back(std::move(s));
    }
    std::sort(spots.begin(), spots.end(), [](const Spot& a, const Spot& b) { return a.z0 < b.z0; });
    return spots;
}

std::int32_t recordLengthFor(const Options& o) { return raxis::outputRecordLength(o.width, o.headerLittle); }

template <std::size_t N>
void putText(char (&field)[N], std::string_view text) {
    std::memset(field, ' ', N);
    std::memcpy(field, text.data(), std::min(N, text.size()));
}

// One image to write: its scene, memo and noise, and where in the scan it lies.
struct Image {
    std::string name;
    const Scene* scene;
    std::string_view memo;
    std::uint64_t noiseState;
    std::int32_t index;  // in the sweep, from 0; the oscillation and the frame number move on by it
};

// The date is fixed so that the same arguments give the same bytes.
constexpr std::string_view acquisitionDate = "2024-05-17";

void putAcquisitionFields(raxis::IpHeader& h, const Options& o, std::int32_t index) {
    putText(h.instrumentType, o.instrument);
    putText(h.version, "FRAMES 1");
    putText(h.crystalName, "simulated sample");
    putText(h.crystalSystem, "TETRAGONAL");
    h.cellA = h.cellB = 79.1f;
    h.cellC = 37.9f;
    h.cellAlpha = h.cellBeta = h.cellGamma = 90.0f;
    putText(h.spaceGroup, "P43212");
    h.mosaicity = 0.3f;
    putText(h.date, acquisitionDate);
    putText(h.operatorName, "raxis-frames");
    putText(h.xrayTarget, "CU");
    h.wavelength = o.wavelength;
    putText(h.monochromator, "GRAPHITE");
    h.monochromatorTwoTheta = 26.57f;  // the monochromator's 2-theta for copper
    putText(h.collimator, "0.5 mm");
    h.distance = o.distance;
    h.generatorVoltage = 50.0f;
    h.generatorCurrent = 100.0f;
    putText(h.focus, "0.3 x 3 mm");
    h.cameraTypeCode = 0;  // flat
    putText(h.spindleAxis, "a*");
    putText(h.beamAxis, "c*");
    h.phiDatum = o.datum;
    // Each end is rounded once, from the sum in double, so that a frame's end is the next one's start.
    h.oscillationStart = *raxis::float32Of(o.oscillationStart + o.oscillationWidth * index);
    h.oscillationEnd = *raxis::float32Of(o.oscillationStart + o.oscillationWidth * (index + 1));
    h.frameNumber = o.frameNumber + index;
    h.exposureTime = o.exposure;
    h.twoTheta = o.twoTheta;
    h.plateNumber = 1;  // reading starts at line 0
    putText(h.hostType, o.hostType);
}

// Header record in file order, padded to one record.
std::vector<unsigned char> headerRecord(const Options& o, const Image& image, bool hostLittle) {
    raxis::HeaderRecord rec;
    raxis::IpHeader& h = rec.header;
    putAcquisitionFields(h, o, image.index);
    h.xPixels = o.width;
    h.zPixels = o.height;
    h.xPixelSize = o.xPixelSize;
    h.zPixelSize = o.zPixelSize;
    h.recordLength = recordLengthFor(o);
    h.recordCount = o.height;
    h.rato = o.rato;
    h.xCentre = static_cast<float>(image.scene->centreX);
    h.zCentre = static_cast<float>(image.scene->centreZ);
    std::memset(h.memo, 0, sizeof h.memo);
    std::memcpy(h.memo, image.memo.data(), std::min(sizeof h.memo, image.memo.size()));
    // A marker with every byte set reads as "pixels opposite to the header" on any host.
    const bool opposite = o.pixelLittle != o.headerLittle;
    rec.oldLayout = o.headerLittle;
    if (rec.oldLayout)
        rec.block2.dos.pixelOrderMarker = opposite ? 0x0101 : 0;
    else
        rec.block2.standard.pixelOrderMarker = opposite ? 0x01010101 : 0;
    rec.headerSwap = o.headerLittle != hostLittle;
    raxis::convertHeader(rec);

    std::vector<unsigned char> bytes(static_cast<std::size_t>(recordLengthFor(o)), 0);
    std::memcpy(bytes.data(), &rec.header, sizeof rec.header);
    std::memcpy(bytes.data() + sizeof rec.header, &rec.block2, sizeof rec.block2);
    return bytes;
}

// Writes the whole image to `out`; false when a write failed.
bool writeImage(std::FILE* out, const Options& o, const Image& image) {
    const bool hostLittle = raxis::probeHostByteOrder() == raxis::HostByteOrder::LittleEndian;
    const bool pixelSwap = o.pixelLittle != hostLittle;
    const raxis::PixelCodec codec = *raxis::choosePixelCodec(o.rato, pixelSwap);
    const std::int32_t recordLength = recordLengthFor(o);

    const std::vector<unsigned char> header = headerRecord(o, image, hostLittle);
    std::fwrite(header.data(), 1, header.size(), out);

    const Scene& scene = *image.scene;
    Generator noise{image.noiseState};
    std::vector<float> line(static_cast<std::size_t>(o.width));
    std::vector<std::uint16_t> record(static_cast<std::size_t>(recordLength / 2), 0);
    std::vector<const Spot*> active;
    std::size_t nextSpot = 0;
    const std::size_t lastRadial = scene.radial.size() - 1;  // a far-moved centre reads the rim value
    for (std::int32_t z = 0; z < o.height; ++z) {
        const float dz = static_cast<float>(z - scene.centreZ);
        for (std::int32_t x = 0; x < o.width; ++x) {
            const float dx = static_cast<float>(x - scene.centreX);
            const float r = std::sqrt(dx * dx + dz * dz);
            const std::size_t at = std::min(static_cast<std::size_t>(r * radialSteps + 0.5f), lastRadial);
            line[static_cast<std::size_t>(x)] = scene.radial[at];
        }
        while (nextSpot < scene.spots.size() && scene.spots[nextSpot].z0 <= z)
            active.push_back(&scene.spots[nextSpot++]);
        active.erase(std::remove_if(active.begin(), active.end(), [z](const Spot* s) { return s->z1 < z; }),
                     active.end());
        for (const Spot* s : active) {
            const float d = (static_cast<float>(z) - s->z) / s->sigma;
            const float rowPeak = s->peak * std::exp(-0.5f * d * d);
            for (std::int32_t x = s->x0; x <= s->x1; ++x)
                line[static_cast<std::size_t>(x)] += rowPeak * s->profileX[static_cast<std::size_t>(x - s->x0)];
        }
        for (std::int32_t x = 0; x < o.width; ++x) {
            const float mean = line[static_cast<std::size_t>(x)];
            const double counts = mean + std::sqrt(mean) * noise.normal();
            record[static_cast<std::size_t>(x)] =
                raxis::toHostOrder(raxis::encodeHost(counts, codec.largestValue, codec.rato), codec.pixelSwap);
        }
        std::fwrite(record.data(), 2, record.size(), out);
    }
    const bool failed = std::ferror(out) != 0;
    return std::fclose(out) == 0 && !failed;
}

[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "raxis-frames: %s\n", message.c_str());
    std::exit(1);
}

// The image, compressed as asked, into `out`; false when a write failed. Compressed images are
// made whole in memory first.
bool writeFile(std::FILE* out, const Options& o, const Image& image) {
    if (o.compression == raxis::Compression::None) return writeImage(out, o, image);
#ifdef RAXIS_FRAMES_COMPRESS
    char* plain = nullptr;
    std::size_t size = 0;
    std::FILE* memory = open_memstream(&plain, &size);
    const bool made = memory && writeImage(memory, o, image);
    const std::unique_ptr<char, decltype(&std::free)> owned(plain, &std::free);
    bool written = false;
    if (made) {
        const tools::Bytes packed =
            tools::compressBytes({reinterpret_cast<const std::uint8_t*>(plain), size}, o.compression);
        written = std::fwrite(packed.data(), 1, packed.size(), out) == packed.size();
    }
    return std::fclose(out) == 0 && written;
#else
    std::fclose(out);
    return false;
#endif
}

// One spot a line, from the top of the frame down: the centre (pixel n's centre at n, x along a line, z
// across lines) and the peak above the background. The C locale's point is the only one used.
bool writeSpots(std::FILE* out, const std::vector<Spot>& spots) {
    bool written = std::fputs("x,z,height\n", out) >= 0;
    for (const Spot& s : spots)
        written = written && std::fprintf(out, "%.3f,%.3f,%.1f\n", static_cast<double>(s.x), static_cast<double>(s.z),
                                          static_cast<double>(s.peak)) > 0;
    const bool failed = std::ferror(out) != 0;
    return std::fclose(out) == 0 && written && !failed;
}

// Anything at the name, a dangling link included, is kept.
bool taken(const std::string& path) {
    std::error_code ignored;
    return std::filesystem::symlink_status(path, ignored).type() != std::filesystem::file_type::not_found;
}

}  // namespace

int main(int argc, char** argv) {
    const Request request = parseRequest(argc, argv);
    switch (request.kind) {
        case Request::Kind::Help: std::fputs(usageText, stdout); return 0;
        case Request::Kind::Version: std::printf("raxis-frames %s\n", TAREL_PROJECT_VERSION); return 0;
        case Request::Kind::Refused: fail(request.message);
        case Request::Kind::Write: break;
    }
    const Options& o = request.options;

    // Off the pixel grid by a quarter pixel, as a fitted centre is; the background's centre
    // keeps the same fraction so that the rounded difference is exactly the shift.
    Scene frame;
    frame.centreX = std::floor(0.5 * o.width) + 0.25 + (o.width > 40 ? 3 : 0);
    frame.centreZ = std::floor(0.5 * o.height) + 0.25 - (o.height > 40 ? 2 : 0);
    if (frame.centreX >= o.width) frame.centreX = o.width - 0.75;
    if (frame.centreZ >= o.height) frame.centreZ = o.height - 0.75;
    if (o.beamCentre) {
        frame.centreX = o.beamCentre->first;
        frame.centreZ = o.beamCentre->second;
    }
    frame.radial = radialProfile(o, o.rings);
    // A sweep's scene holds no crystal: spots that stayed put while the angle moved would be none.
    if (o.sweep == 0) {
        Generator spotGen{0x5DEECE66Dull ^ (static_cast<std::uint64_t>(o.width) << 32) ^
                          static_cast<std::uint64_t>(o.height)};
        frame.spots = makeSpots(o, frame.centreX, frame.centreZ, spotGen);
    }

    Scene background;
    background.centreX = frame.centreX + o.shiftX;
    background.centreZ = frame.centreZ + o.shiftZ;
    background.radial = radialProfile(o, false);
    // A centre outside the image is written as it is: the background then cannot be
    // placed by its recorded centre, which is worth being able to show too.

    constexpr std::uint64_t frameNoise = 0x243F6A8885A308D3ull, backgroundNoise = 0x13198A2E03707344ull;
    std::vector<Image> images;
    if (o.sweep == 0) {
        images.push_back({o.frame, &frame, "synthetic frame", frameNoise, 0});
        images.push_back({o.background, &background, "synthetic background", backgroundNoise, 0});
    } else {
        const std::span<const raxis::CompressionFormat> formats = raxis::compressionFormats();
        const auto format = std::find_if(formats.begin(), formats.end(),
                                         [&](const raxis::CompressionFormat& f) { return f.kind == o.compression; });
        const std::string suffix = format == formats.end() ? "" : "." + std::string(format->suffix);
        // Each frame its own noise, from states drawn one after another.
        Generator states{frameNoise};
        for (std::int32_t i = 0; i < o.sweep; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "frame_%03d.img", static_cast<int>(i + 1));
            images.push_back({(std::filesystem::path(o.sweepFolder) / (name + suffix)).string(), &frame,
                              "synthetic frame", states.next(), i});
        }
        images.push_back({(std::filesystem::path(o.sweepFolder) / ("background.img" + suffix)).string(), &background,
                          "synthetic background", backgroundNoise, 0});
    }
    std::vector<std::string> names;
    for (const Image& image : images) names.push_back(image.name);
    if (!o.spots.empty()) names.push_back(o.spots);
    for (const std::string& name : names)
        if (taken(name)) fail(name + " exists; it is left as it is (give a new name or remove it)");

    // Each is created exclusively ("x") as it is written, so a name taken meanwhile is still
    // refused, and a failure removes those made before it: none of them is left behind.
    std::size_t made = 0;
    const auto failAndRemove = [&](const std::string& message) {
        for (std::size_t i = 0; i < made; ++i) std::remove(names[i].c_str());
        fail(message);
    };
    for (const std::string& name : names) {
        std::FILE* f = std::fopen(name.c_str(), "wbx");
        if (!f) failAndRemove("cannot create " + name);
        ++made;
        const bool written = made <= images.size() ? writeFile(f, o, images[made - 1]) : writeSpots(f, frame.spots);
        if (!written) failAndRemove("cannot write " + name);
    }
    return 0;
}
