#include "run/run_driver.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <limits>

#include "raxis/byte_order.hpp"
#include "raxis/header_checks.hpp"
#include "run/help_text.hpp"
#include "run/output_file.hpp"
#include "run/weighted_sum.hpp"

namespace tarel {

void logMessage(Run& run, const char* message) {
    if (run.errorLog.isOpen()) std::fputs(message, run.errorLog.get());
}

void endRun(Run& run) {
    run.errorLog.close();
    throw RunEnded{1};
}

void failRun(Run& run, const char* message) {
    logMessage(run, message);
    run.file1.stream.close();
    run.file2.stream.close();
    endRun(run);
}

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isWhiteSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

std::size_t skipWhiteSpace(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && isWhiteSpace(text[i])) ++i;
    return i;
}

std::size_t skipDigits(std::string_view text, std::size_t i) {
    while (i < text.size() && isDigit(text[i])) ++i;
    return i;
}

}  // namespace

bool looksNumeric(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    if (i == text.size()) return false;
    const char c = text[i];
    return isDigit(c) || c == '+' || c == '-' || c == '.';
}

double toDouble(std::string_view text) {
    // Only plain decimal forms count: the longest prefix [+-]digits[.digits][e[+-]digits].
    const std::size_t start = skipWhiteSpace(text);
    std::size_t i = start;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    const std::size_t intEnd = skipDigits(text, i);
    std::size_t end = intEnd;
    bool digits = intEnd > i;
    if (end < text.size() && text[end] == '.') {
        const std::size_t fracEnd = skipDigits(text, end + 1);
        if (digits || fracEnd > end + 1) {
            digits = true;
            end = fracEnd;
        }
    }
    if (!digits) return 0.0;
    if (end < text.size() && (text[end] == 'e' || text[end] == 'E')) {
        std::size_t e = end + 1;
        if (e < text.size() && (text[e] == '+' || text[e] == '-')) ++e;
        const std::size_t expEnd = skipDigits(text, e);
        if (expEnd > e) end = expEnd;
    }
    // The prefix is plain decimal, so strtod (in the C locale this program never leaves)
    // rounds it correctly and cannot wander into hexadecimal, inf or nan.
    const std::string number(text.substr(start, end - start));
    return std::strtod(number.c_str(), nullptr);
}

std::int32_t toInt32(std::string_view text) {
    std::size_t i = skipWhiteSpace(text);
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // Accumulated past the 32-bit range only as far as needed to saturate.
    constexpr std::int64_t limit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
    std::int64_t value = 0;
    for (; i < text.size() && isDigit(text[i]); ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > limit) value = limit;
    }
    if (negative) value = -value;
    if (value > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(value);
}

std::optional<OffsetChoice> parseRunArguments(const ArgumentTexts& t, const ImageSizes& s) {
    if (!looksNumeric(t.coefficient1) || !looksNumeric(t.coefficient2) || !looksNumeric(t.pad)) return std::nullopt;
    if (t.xOffset == "auto" && t.zOffset == "auto") return OffsetChoice{true, 0, 0};
    if (!looksNumeric(t.xOffset) || !looksNumeric(t.zOffset)) return std::nullopt;
    const std::int32_t dx = toInt32(t.xOffset);
    const std::int32_t dz = toInt32(t.zOffset);
    if (!(-s.w1 < dx && dx < s.w2 && -s.h1 < dz && dz < s.h2)) return std::nullopt;
    return OffsetChoice{false, dx, dz};
}

bool centresRecorded(const raxis::IpHeader& file1, const raxis::IpHeader& file2) {
    auto inside = [](float centre, std::int32_t pixels) {
        const double c = centre;
        return 0.0 <= c && c < static_cast<double>(pixels);
    };
    return inside(file1.xCentre, file1.xPixels) && inside(file1.zCentre, file1.zPixels) &&
           inside(file2.xCentre, file2.xPixels) && inside(file2.zCentre, file2.zPixels);
}

OffsetChoice autoOffset(const raxis::IpHeader& file1, const raxis::IpHeader& file2) {
    const double dx = static_cast<double>(file2.xCentre) - static_cast<double>(file1.xCentre);
    const double dz = static_cast<double>(file2.zCentre) - static_cast<double>(file1.zCentre);
    return OffsetChoice{true, raxis::roundHalfUp(dx), raxis::roundHalfUp(dz)};
}

void printBanner(std::FILE* stream) {
    std::fprintf(stream, "%s : %s\n", programName, bannerTitle);
    std::fprintf(stream, "    %s  %s\n", bannerVersion, bannerNotice);
}

namespace {

const char* fileMessage(int fileNumber, const char* forFile1, const char* forFile2) {
    return fileNumber == 1 ? forFile1 : forFile2;
}

// Appending the log to an input would change the input.
bool namesSameFile(const char* a, const char* b) {
    struct stat sa {}, sb {};
    return stat(a, &sa) == 0 && stat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

void readHeaderBlock(Run& run, InputImage& image, void* destination) {
    std::fread(destination, 1, raxis::blockSize, image.stream.get());
    image.expectedPosition += static_cast<std::int64_t>(raxis::blockSize);
    if (ftello(image.stream.get()) != image.expectedPosition)
        failRun(run, fileMessage(image.fileNumber, " Input File 1 Read Error.\n", " Input File 2 Read Error.\n"));
}

void openInputImage(Run& run, InputImage& image, const std::string& name, bool hostLittleEndian) {
    image.stream.reset(std::fopen(name.c_str(), "rb"));
    if (!image.stream.isOpen())
        failRun(run, fileMessage(image.fileNumber, " Unable to Open File 1.\n", " Unable to Open File 2.\n"));
    raxis::HeaderRecord& record = image.record;
    image.expectedPosition = 0;
    readHeaderBlock(run, image, &record.header);
    raxis::classifyRecord(record, hostLittleEndian);
    readHeaderBlock(run, image, &record.block2);
    if (image.fileNumber == 1) run.headerLength = raxis::headerLength(record.oldLayout);
    raxis::convertAfterReading(record);
}

void checkHeader(Run& run, InputImage& image) {
    if (!raxis::normaliseHeader(image.record.header))
        failRun(run, fileMessage(image.fileNumber, " Format of file1 is Incorrect.\n", " Format of file 2 is Incorrect.\n"));
    if (image.fileNumber == 1) run.dataOffset = image.record.header.recordLength;
    const std::optional<raxis::PixelCodec> codec =
        raxis::choosePixelCodec(image.record.header.rato, image.record.pixelSwap);
    if (!codec)
        failRun(run, fileMessage(image.fileNumber, " Input File 1 Format Error : ipHeader.rato. Stop. \n",
                                 " Input File 2 Format Error : ipHeader.rato. Stop. \n"));
    image.codec = *codec;
}

void trimSecondBlock(raxis::HeaderRecord& record) {
    if (record.oldLayout)
        raxis::trimExtBlockDosText(record.block2.dos);
    else
        raxis::trimExtBlockStdText(record.block2.std);
}

void rejectArguments(Run& run) {
    logMessage(run, " Invalid Arguments.\n");
    printUsage(run.streams.err);
    std::fprintf(run.streams.err, " Try `%s -h' to get help.\n", programName);
    run.file1.stream.close();
    run.file2.stream.close();
    endRun(run);
}

void runSequence(Run& run, int argc, const char* const argv[]) {
    const raxis::HostByteOrder host = raxis::probeHostByteOrder();
    if (host == raxis::HostByteOrder::Unrecognised) {
        printBanner(run.streams.out);
        std::fputs(" Unable to recognize this Platform.\n", run.streams.err);
        throw RunEnded{1};
    }
    const bool hostLittleEndian = host == raxis::HostByteOrder::LittleEndian;

    if (const InfoRequest request = infoRequest(argc, argv); request != InfoRequest::None)
        throw RunEnded{answerInfoRequest(request, run.streams.out)};
    if (argc != 11 || std::strcmp(argv[1], "-rax") != 0) {
        std::fputs(" Invalid Arguments.\n", run.streams.err);
        throw RunEnded{1};
    }

    RunSettings& settings = run.settings;
    settings.errorLogName = argv[10];
    const bool logIsInput = namesSameFile(argv[10], argv[2]) || namesSameFile(argv[10], argv[4]);
    if (!logIsInput) run.errorLog.reset(std::fopen(settings.errorLogName.c_str(), "a+"));
    if (!run.errorLog.isOpen()) {
        std::fputs(" Unable to Open ErrorLog File.\n", run.streams.err);
        throw RunEnded{1};
    }

    settings.file1Name = argv[2];
    settings.file2Name = argv[4];
    settings.outputName = argv[9];
    std::fprintf(run.errorLog.get(), "%s on %s and %s.\n", programName, settings.file1Name.c_str(),
                 settings.file2Name.c_str());

    openInputImage(run, run.file1, settings.file1Name, hostLittleEndian);
    checkHeader(run, run.file1);
    openInputImage(run, run.file2, settings.file2Name, hostLittleEndian);
    checkHeader(run, run.file2);

    raxis::IpHeader& header1 = run.file1.record.header;
    raxis::IpHeader& header2 = run.file2.record.header;
    if (!raxis::checkPixelSizesMatch(header1, header2)) failRun(run, " Pixel size does not match. Exit.\n");

    if (run.file1.record.headerSwap != run.file2.record.headerSwap || run.file1.codec.rato != run.file2.codec.rato)
        std::fputs(" File Format is set according to the 1st File.\n", run.streams.out);

    raxis::trimHeaderText(header1);
    raxis::trimHeaderText(header2);
    trimSecondBlock(run.file1.record);
    trimSecondBlock(run.file2.record);
    raxis::stampMemo(header1, programName, raxis::localDate());

    const ArgumentTexts texts{argv[3], argv[5], argv[6], argv[7], argv[8]};
    const ImageSizes sizes{header1.xPixels, header1.zPixels, header2.xPixels, header2.zPixels};
    std::optional<OffsetChoice> offsets = parseRunArguments(texts, sizes);
    if (!offsets) rejectArguments(run);
    if (offsets->autoOffset) {
        if (!centresRecorded(header1, header2)) failRun(run, " Centre Position is not correctly recorded.\n");
        offsets = autoOffset(header1, header2);
    }
    settings.autoOffset = offsets->autoOffset;
    settings.xOffset = offsets->xOffset;
    settings.zOffset = offsets->zOffset;
    settings.coefficient1 = toDouble(texts.coefficient1);
    settings.coefficient2 = toDouble(texts.coefficient2);
    settings.pad = toInt32(texts.pad);

    prepareOutputGeometry(run);
    createOutputFile(run);
    writeOutputHeader(run);
    combineImages(run);

    run.file1.stream.close();
    run.file2.stream.close();
    if (!run.output.close()) abandonOutput(run, " Output File Write Error.\n");
    logMessage(run, "     ... Finished Successfully.\n");
    // A log that could not take the success line must not report success.
    if (!run.errorLog.close()) throw RunEnded{1};
}

}  // namespace

int runTarel(int argc, const char* const argv[], RunStreams streams) {
    Run run(streams);
    try {
        runSequence(run, argc, argv);
    } catch (const RunEnded& ended) {
        return ended.status;
    }
    return 0;
}

}  // namespace tarel
