#include "run/run_driver.hpp"

#include <sys/stat.h>

#include <cstring>
#include <initializer_list>
#include <string>

#include "raxis/byte_order.hpp"
#include "raxis/header_checks.hpp"
#include "run/arguments.hpp"
#include "run/combine.hpp"
#include "run/help_text.hpp"
#include "run/input_image.hpp"
#include "run/output_plan.hpp"
#include "run/pair_check.hpp"
#include "run/run_output.hpp"
#include "run/run_signals.hpp"

namespace tarel {

void printBanner(std::FILE* stream) {
    std::fprintf(stream, bannerFormat, programName, bannerTitle, bannerVersion, bannerNotice);
    std::fflush(stream);
}

namespace {

// The ten arguments by their place in argv, after the program's name.
enum ArgvPlace : int {
    FormatFlag = 1,
    File1Name,
    Coefficient1Text,
    File2Name,
    Coefficient2Text,
    XOffsetText,
    ZOffsetText,
    PadText,
    OutputName,
    ErrorLogName,
    ArgvLength
};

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

void openInputImage(RunResources& run, InputImage& image, const char* name, bool hostLittleEndian) {
    std::FILE* file = std::fopen(name, "rb");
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

// A header refused for what it says, or the read failure of an input it rests on that is
// not whole.
[[noreturn]] void refuseHeader(RunResources& run, const char* message, std::initializer_list<InputImage*> images) {
    if (const InputImage* unsound = firstUnsound(images)) failRun(run, unlessStopped(readError(*unsound)));
    failRun(run, message);
}

void checkHeader(RunResources& run, InputImage& image) {
    if (const char* failure = checkInputHeader(image)) refuseHeader(run, failure, {&image});
}

[[noreturn]] void rejectArguments(RunResources& run) {
    printUsage(run.streams.err);
    std::fprintf(run.streams.err, helpHintFormat, programName);
    std::fflush(run.streams.err);
    failRun(run, messageText(Message::InvalidArguments));
}

void runSequence(RunResources& run, int argc, const char* const argv[]) {
    const raxis::HostByteOrder host = raxis::probeHostByteOrder();
    if (host == raxis::HostByteOrder::Unrecognised) {
        printBanner(run.streams.out);
        printFlushed(run.streams.err, messageText(Message::PlatformUnrecognised));
        throw RunEnded{1};
    }
    const bool hostLittleEndian = host == raxis::HostByteOrder::LittleEndian;

    if (const InfoRequest request = infoRequest(argc, argv); request != InfoRequest::None)
        throw RunEnded{answerInfoRequest(request, run.streams.out)};
    if (argc != ArgvLength || std::strcmp(argv[FormatFlag], "-rax") != 0) {
        printFlushed(run.streams.err, messageText(Message::InvalidArguments));
        throw RunEnded{1};
    }

    const char* const file1Name = argv[File1Name];
    const char* const file2Name = argv[File2Name];
    const char* const errorLogName = argv[ErrorLogName];
    const bool logIsInput = namesSameFile(errorLogName, file1Name) || namesSameFile(errorLogName, file2Name);
    struct stat existing {};
    const bool logExisted = stat(errorLogName, &existing) == 0;
    if (!logIsInput) run.errorLog.reset(std::fopen(errorLogName, "a+"));
    if (run.errorLog.isOpen() &&
        (isFileNamed(run.errorLog.get(), file1Name) || isFileNamed(run.errorLog.get(), file2Name))) {
        run.errorLog.close();
        if (!logExisted) std::remove(errorLogName);
    }
    if (!run.errorLog.isOpen()) {
        printFlushed(run.streams.err, messageText(Message::ErrorLogRefused));
        throw RunEnded{1};
    }
    // Line by line, so that a run ended outright still leaves its run line and messages.
    std::setvbuf(run.errorLog.get(), nullptr, _IOLBF, BUFSIZ);

    std::fprintf(run.errorLog.get(), runLineFormat, programName, file1Name, file2Name);
    // A log that cannot take the run line would take no failure and no success either:
    // say so now, before any work is done.
    if (std::fflush(run.errorLog.get()) != 0 || std::ferror(run.errorLog.get())) {
        closeErrorLog(run);
        throw RunEnded{1};
    }
    if (stopRequested()) failRun(run, messageText(Message::Interrupted));

    openInputImage(run, run.file1, file1Name, hostLittleEndian);
    checkHeader(run, run.file1);
    openInputImage(run, run.file2, file2Name, hostLittleEndian);
    checkHeader(run, run.file2);

    const ArgumentTexts texts{argv[Coefficient1Text], argv[Coefficient2Text], argv[XOffsetText], argv[ZOffsetText],
                              argv[PadText]};
    const ImageSizes sizes = imageSizes(run.file1.record.header, run.file2.record.header);
    const PairCheck check = checkPair({run.file1.record, run.file1.codec}, {run.file2.record, run.file2.codec},
                                      parseRunArguments(texts, sizes), raxis::localDate());
    if (check.formatNotice) printFlushed(run.streams.out, messageText(Message::FormatNotice));
    if (check.refusal) {
        if (check.refusal->restsOn == PairRefusal::RestsOn::Arguments) rejectArguments(run);
        refuseHeader(run, check.refusal->message, {&run.file1, &run.file2});
    }

    // The last look before the output exists; from here on the line loop looks.
    if (stopRequested()) failRun(run, messageText(Message::Interrupted));
    const OutputPlan& plan = check.plan;
    const KernelArgs args{toDouble(texts.coefficient1), toDouble(texts.coefficient2),
                          static_cast<double>(toInt32(texts.pad)), run.file1.codec, run.file2.codec};
    createOutputFile(run, argv[OutputName]);
    writeOutputHeader(run, plan);
    combineImages(run, plan, args);
    completeOutputHeader(run, plan);

    closeInputs(run);
    if (!run.output.close()) abandonOutput(run, messageText(Message::WriteError));
    // After the last line the job is still not done until the success line is logged.
    if (stopRequested()) abandonOutput(run, messageText(Message::Interrupted));
    run.output.keep();
    logMessage(run, messageText(Message::Success));
    // A log that could not take the success line must not report success.
    if (!closeErrorLog(run)) throw RunEnded{1};
}

}  // namespace

int runTarel(int argc, const char* const argv[], RunStreams streams) {
    RunResources run(streams);
    try {
        runSequence(run, argc, argv);
    } catch (const RunEnded& ended) {
        return ended.status;
    }
    return 0;
}

}  // namespace tarel
