#include "run/run_driver.hpp"

#include <sys/stat.h>

#include <cstring>
#include <initializer_list>
#include <optional>
#include <string>

#include "raxis/byte_order.hpp"
#include "raxis/header_checks.hpp"
#include "run/arguments.hpp"
#include "run/combine.hpp"
#include "run/help_text.hpp"
#include "run/input_image.hpp"
#include "run/output_file.hpp"
#include "run/output_plan.hpp"
#include "run/run_signals.hpp"

namespace tarel {

void printBanner(std::FILE* stream) {
    std::fprintf(stream, bannerFormat, programName, bannerTitle, bannerVersion, bannerNotice);
    std::fflush(stream);
}

namespace {

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Appending the log to an input would change the input.
bool namesSameFile(const char* a, const char* b) {
    struct stat sa {
    }, sb{};
    return stat(a, &sa) == 0 && stat(b, &sb) == 0 && sameFile(sa, sb);
}

// The log just opened is the file an input names: an input that did not exist, created as
// the log, would then be read as the input.
bool isFileNamed(std::FILE* log, const char* name) {
    struct stat sl {
    }, sn{};
    return fstat(fileno(log), &sl) == 0 && stat(name, &sn) == 0 && sameFile(sl, sn);
}

void openInputImage(Run& run, InputImage& image, const std::string& name, bool hostLittleEndian) {
    std::FILE* file = std::fopen(name.c_str(), "rb");
    if (!file) failRun(run, unlessStopped(messageText(FileMessage::OpenFailed, image.fileNumber)));
    // Opening can wait (a FIFO, a mount coming up): where a user is most likely to interrupt.
    // Asked before the stream takes the file, since finding its compression reads from it.
    if (stopRequested()) {
        std::fclose(file);
        failRun(run, messageText(Message::Interrupted));
    }
    image.stream = raxis::adoptInputStream(file, stopRequested);
    if (const char* failure = readInputHeader(image, hostLittleEndian)) failRun(run, unlessStopped(failure));
}

// A header refused for what it says. A compressed input may have handed out wrong header
// bytes before its checks could tell, so each input the refusal rests on is first decoded to
// its end: one that is not whole and sound is a read failure of that file instead.
[[noreturn]] void refuseHeader(Run& run, const char* message, std::initializer_list<InputImage*> images) {
    for (InputImage* image : images)
        if (!raxis::checkedWhole(*image->stream))
            failRun(run, unlessStopped(messageText(FileMessage::ReadError, image->fileNumber)));
    failRun(run, message);
}

void checkHeader(Run& run, InputImage& image) {
    if (const char* failure = checkInputHeader(image)) refuseHeader(run, failure, {&image});
}

[[noreturn]] void rejectArguments(Run& run) {
    printUsage(run.streams.err);
    std::fprintf(run.streams.err, helpHintFormat, programName);
    std::fflush(run.streams.err);
    failRun(run, messageText(Message::InvalidArguments));
}

void runSequence(Run& run, int argc, const char* const argv[]) {
    const raxis::HostByteOrder host = raxis::probeHostByteOrder();
    if (host == raxis::HostByteOrder::Unrecognised) {
        printBanner(run.streams.out);
        notify(run.streams.err, messageText(Message::PlatformUnrecognised));
        throw RunEnded{1};
    }
    const bool hostLittleEndian = host == raxis::HostByteOrder::LittleEndian;

    if (const InfoRequest request = infoRequest(argc, argv); request != InfoRequest::None)
        throw RunEnded{answerInfoRequest(request, run.streams.out)};
    if (argc != 11 || std::strcmp(argv[1], "-rax") != 0) {
        notify(run.streams.err, messageText(Message::InvalidArguments));
        throw RunEnded{1};
    }

    RunSettings settings;
    settings.errorLogName = argv[10];
    const bool logIsInput = namesSameFile(argv[10], argv[2]) || namesSameFile(argv[10], argv[4]);
    struct stat existing {};
    const bool logExisted = stat(argv[10], &existing) == 0;
    if (!logIsInput) run.errorLog.reset(std::fopen(settings.errorLogName.c_str(), "a+"));
    if (run.errorLog.isOpen() &&
        (isFileNamed(run.errorLog.get(), argv[2]) || isFileNamed(run.errorLog.get(), argv[4]))) {
        run.errorLog.close();
        if (!logExisted) std::remove(argv[10]);
    }
    if (!run.errorLog.isOpen()) {
        notify(run.streams.err, messageText(Message::ErrorLogRefused));
        throw RunEnded{1};
    }
    // Line by line, so that a run ended outright still leaves its run line and messages.
    std::setvbuf(run.errorLog.get(), nullptr, _IOLBF, BUFSIZ);

    settings.file1Name = argv[2];
    settings.file2Name = argv[4];
    settings.outputName = argv[9];
    run.outputName = settings.outputName;
    std::fprintf(run.errorLog.get(), runLineFormat, programName, settings.file1Name.c_str(),
                 settings.file2Name.c_str());
    // A log that cannot take the run line would take no failure and no success either:
    // say so now, before any work is done.
    if (std::fflush(run.errorLog.get()) != 0 || std::ferror(run.errorLog.get())) {
        closeErrorLog(run);
        throw RunEnded{1};
    }
    if (stopRequested()) failRun(run, messageText(Message::Interrupted));

    openInputImage(run, run.file1, settings.file1Name, hostLittleEndian);
    checkHeader(run, run.file1);
    openInputImage(run, run.file2, settings.file2Name, hostLittleEndian);
    checkHeader(run, run.file2);

    raxis::IpHeader& header1 = run.file1.record.header;
    raxis::IpHeader& header2 = run.file2.record.header;
    if (!raxis::checkPixelSizesMatch(header1, header2))
        refuseHeader(run, messageText(Message::PixelSizeMismatch), {&run.file1, &run.file2});

    if (run.file1.record.headerSwap != run.file2.record.headerSwap || run.file1.codec.rato != run.file2.codec.rato)
        notify(run.streams.out, messageText(Message::FormatNotice));

    raxis::trimHeaderRecord(run.file1.record);
    raxis::trimHeaderRecord(run.file2.record);

    const ArgumentTexts texts{argv[3], argv[5], argv[6], argv[7], argv[8]};
    const ImageSizes sizes{header1.xPixels, header1.zPixels, header2.xPixels, header2.zPixels};
    std::optional<OffsetChoice> offsets = parseRunArguments(texts, sizes);
    if (!offsets) rejectArguments(run);
    if (offsets->autoOffset) {
        if (!centresRecorded(header1, header2))
            refuseHeader(run, messageText(Message::CentresNotRecorded), {&run.file1, &run.file2});
        offsets = autoOffset(header1, header2);
    }
    settings.autoOffset = offsets->autoOffset;
    settings.xOffset = offsets->xOffset;
    settings.zOffset = offsets->zOffset;
    settings.coefficient1 = toDouble(texts.coefficient1);
    settings.coefficient2 = toDouble(texts.coefficient2);
    settings.pad = toInt32(texts.pad);

    // The last look before the output exists; from here on the line loop looks.
    if (stopRequested()) failRun(run, messageText(Message::Interrupted));
    const OutputPlan plan =
        planOutput(run.file1.record, run.file2.record, settings.xOffset, settings.zOffset, raxis::localDate());
    const KernelArgs args{settings.coefficient1, settings.coefficient2, static_cast<double>(settings.pad),
                          run.file1.codec, run.file2.codec};
    createOutputFile(run);
    writeOutputHeader(run, plan);
    combineImages(run, plan, args);
    completeOutputHeader(run, plan);

    closeInputs(run);
    if (!run.output.close()) abandonOutput(run, messageText(Message::WriteError));
    // After the last line the job is still not done until the success line is logged.
    if (stopRequested()) abandonOutput(run, messageText(Message::Interrupted));
    logMessage(run, messageText(Message::Success));
    // A log that could not take the success line must not report success.
    if (!closeErrorLog(run)) throw RunEnded{1};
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
