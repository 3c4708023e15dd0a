// raxis-stack: many R-AXIS frames into one, pixel by pixel: their mean (clipped or not),
// median, sum, minimum or maximum, scaled and padded, encoded once (a master dark, summed
// exposures).
//
//   raxis-stack --mean|--median|--sum|--min|--max [--clip K] [--scale S] [--pad P]
//               -o OUTPUT [--] FRAME...
//
// The arithmetic, the readers and the writer are the run library's (run/stack.hpp); this
// file reads the call, makes room for the open files, and words what went wrong.
// Exit status: 0 done, 1 a frame or the output failed (or a signal came), 2 a wrong call.
#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "run/messages.hpp"
#include "run/run_signals.hpp"
#include "run/stack.hpp"

namespace {

// Begins each line that refuseCall and fail write to standard error.
constexpr const char* programName = "raxis-stack";

constexpr const char* usageText =
    "Usage: raxis-stack --mean|--median|--sum|--min|--max [--clip K] [--scale S] [--pad P]\n"
    "                   -o OUTPUT [--] FRAME...\n"
    "       raxis-stack -h | --help | --version\n";

// The title goes through printf for the version; the rest goes through fputs, which would print a
// % in the text as it stands. No result is checked here: a failed write sets the stream's error
// flag, which stays set until finish reads it.
void printHelp() {
    std::printf("raxis-stack %s: many R-AXIS frames into one, pixel by pixel\n\n", TAREL_PROJECT_VERSION);
    std::fputs(usageText, stdout);
    std::fputs(
        "\n"
        "Every output pixel is OP of the frames' intensities at that pixel, times S, plus P,\n"
        "computed in double from the values decoded as tarel decodes them and encoded once\n"
        "as tarel encodes an output pixel (rounded half up, marked above 32767, saturated,\n"
        "0 at or below zero). The output takes frame 1's header, size, byte orders and\n"
        "rato, its memo stamped \"raxis-stack OP N/DATE\"; every FRAME must have frame 1's\n"
        "size and pixel size. Frames may be plain or compressed (gzip, bzip2, xz, zstd) and\n"
        "are read line by line, all open at once, so memory does not grow with the image.\n"
        "One frame gives that frame re-encoded.\n"
        "\n"
        "  --mean        the mean: the sum in frame order, divided by N\n"
        "  --median      the middle value; for an even N the mean of the middle two\n"
        "  --sum         the sum, in frame order (summed exposures)\n"
        "  --min, --max  the smallest or largest value\n"
        "  --clip K      with --mean: the mean of the values within K standard deviations\n"
        "                (over N) of the pixel's mean; all values when none is. K > 0\n"
        "  --scale S     multiplies the result (default 1), e.g. for exposure times\n"
        "  --pad P       whole number added after the scale (default 0)\n"
        "  -o, --output OUTPUT  the new image; an existing file is never written over\n"
        "  --            the names that follow are frames, even those that begin with -\n"
        "\n"
        "Exit status: 0 when OUTPUT is complete; 1 when a frame cannot be read or does\n"
        "not fit frame 1, OUTPUT exists or cannot be written, or a signal (SIGINT, SIGTERM,\n"
        "SIGHUP) stopped the run: a line on standard error says which, naming the file,\n"
        "and no OUTPUT is left; 2 for a wrong call, refused before any file is opened.\n"
        "\n"
        "Example: a master dark from eight darks, then taken off a frame:\n"
        "  raxis-stack --median -o dark_median.img dark_*.img\n"
        "  tarel -rax frame_001.img 1 dark_median.img -1 auto auto 0 clean_001.img tarel.log\n",
        stdout);
}

// Standard output may be buffered, so a full disk can show up only at the flush; ferror catches a
// write that failed earlier. Either one turns the status of a help or version call into 1.
int finish() { return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1; }

// Callers rely on this not returning: readCall dereferences its optionals right after a failed
// check would have come here, and its switch has no break after a refusal.
[[noreturn]] void refuseCall(const std::string& message) {
    std::fprintf(stderr, "%s: %s (see raxis-stack --help)\n", programName, message.c_str());
    std::exit(2);
}

// std::exit does not destroy the locals of the functions still running. main therefore calls this
// from its catch handlers, when the exception has already unwound writeStack.
[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "%s: %s\n", programName, message.c_str());
    std::exit(1);
}

// A decimal number, the whole text of it (a leading + allowed).
std::optional<double> decimal(std::string_view text) {
    // from_chars takes a leading minus but no plus, so the plus is dropped first.
    if (!text.empty() && text[0] == '+') text.remove_prefix(1);
    double value = 0.0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Parsing stops at the first character that does not fit, so "1.5x" gives 1.5 with end at the
    // x and is turned down here; "1e999" is turned down through ec as out of range. "inf" and
    // "nan" do parse, which is why readCall tests for finite values itself.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Same rules as decimal, for base 10 integers: "+12" gives 12, while "1.5" and "2147483648" give
// nullopt, the first for its leftover text and the second for its range.
std::optional<std::int32_t> wholeNumber(std::string_view text) {
    if (!text.empty() && text[0] == '+') text.remove_prefix(1);
    std::int32_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// What readCall hands to main. Frames keep the order of the command line, which matters because
// the first one sets the output's header and size. Recipe members whose option was not given keep
// StackRecipe's own defaults.
struct Call {
    tarel::StackRecipe recipe;
    std::string output;
    std::vector<std::string> frames;
};

// Returns only for a call that can be tried; anything else ends in refuseCall with status 2. The
// loop checks each word by itself, and what depends on several options waits until all words are
// read, since options and frames may come in any order.
Call readCall(int argc, char** argv) {
    Call call;
    // Kept with its dashes, so that messages quote it as it was typed.
    std::optional<std::string> op;
    std::optional<std::string> output;
    bool named = false;  // after --, every word is a frame
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // An empty word or a lone "-" is too short to be an option and counts as a frame.
        if (named || arg.size() < 2 || arg[0] != '-') {
            call.frames.emplace_back(arg);
            continue;
        }
        if (arg == "--") {
            named = true;
            continue;
        }
        if (arg == "--mean" || arg == "--median" || arg == "--sum" || arg == "--min" || arg == "--max") {
            // The same operation given twice is accepted; only two different ones clash.
            if (op && *op != arg) refuseCall("give one operation, not both " + *op + " and " + std::string(arg));
            op = std::string(arg);
            continue;
        }
        const bool takesValue =
            arg == "--clip" || arg == "--scale" || arg == "--pad" || arg == "-o" || arg == "--output";
        // A value must be a word of its own: "--clip=3" matches no option name and ends here.
        if (!takesValue) refuseCall("unknown option " + std::string(arg));
        if (i + 1 >= argc) refuseCall(std::string(arg) + " needs a value");
        // The next word is taken whatever it looks like, so "--pad -5" gives -5 and "-o --" names
        // an output "--".
        const std::string_view value = argv[++i];
        const std::string given = std::string(arg) + " " + std::string(value);
        if (arg == "-o" || arg == "--output") {
            // Unlike the operation, the output may be given only once, even under the same name. A
            // repeated --clip, --scale or --pad simply replaces the earlier value.
            if (output) refuseCall("give one output, not both " + *output + " and " + std::string(value));
            if (value.empty()) refuseCall("the output's name is empty");
            output = std::string(value);
        } else if (arg == "--pad") {
            const std::optional<std::int32_t> pad = wholeNumber(value);
            if (!pad)
                refuseCall(given + ": not a whole number from " +
                           std::to_string(std::numeric_limits<std::int32_t>::min()) + " to " +
                           std::to_string(std::numeric_limits<std::int32_t>::max()));
            call.recipe.pad = *pad;
        } else {
            const std::optional<double> number = decimal(value);
            if (!number) refuseCall(given + ": not a decimal number");
            if (arg == "--clip")
                call.recipe.clip = *number;
            else
                call.recipe.scale = *number;
            // Written as a negated "finite and above 0" so that nan, inf, 0 and negative numbers
            // all fail it.
            if (arg == "--clip" && !(std::isfinite(*number) && *number > 0.0))
                refuseCall(given + ": not a number above 0");
            if (arg == "--scale" && !std::isfinite(*number)) refuseCall(given + ": not a finite number");
        }
    }
    if (!op) refuseCall("no operation: give one of --mean, --median, --sum, --min, --max");
    // substr(2) cuts the dashes, so "--mean" looks up "mean". The result is dereferenced
    // unchecked: an operation added to the list in the loop must also be known to stackOpNamed.
    call.recipe.op = *tarel::stackOpNamed(op->substr(2));
    // Only here are both clip and operation known, as --clip may come before or after --mean.
    switch (tarel::recipeFault(call.recipe)) {
        case tarel::RecipeFault::None: break;
        case tarel::RecipeFault::ClipWithoutMean: refuseCall("--clip goes with --mean, not " + *op);
        // Refused with their values above.
        case tarel::RecipeFault::ClipNotPositive:
        case tarel::RecipeFault::ScaleNotFinite: refuseCall("a bad --clip or --scale");
    }
    if (!output) refuseCall("no output: give -o OUTPUT");
    if (call.frames.empty()) refuseCall(tarel::stackNoFrame);
    call.output = *output;
    return call;
}

// Two names of one file: the same file where both exist, else the same name once made absolute.
bool sameFile(const std::string& a, const std::string& b) {
    struct stat sa {
    }, sb{};
    // Device and inode together identify a file, so a symbolic or hard link to a frame is
    // recognised under another name.
    if (::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0)
        return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    namespace fs = std::filesystem;
    std::error_code ignored;
    // Reached when either name cannot be looked up, as with an output yet to be created. The
    // comparison is on text alone: "./a.img" and "x/../a.img" both match "a.img", but links are
    // not followed. The error_code overload keeps absolute from throwing.
    return fs::absolute(a, ignored).lexically_normal() == fs::absolute(b, ignored).lexically_normal();
}

// Gives the text after the program's name. For a System failure, a set input means a frame could
// not be opened; otherwise the failure concerns the output, and message holds a verb that is
// fitted into the sentence, as in "cannot write out.img: No space left on device (nothing of it is
// left)".
std::string failureText(const tarel::StackFailure& failure, const Call& call) {
    using Kind = tarel::FrameFailure::Kind;
    switch (failure.kind) {
        case Kind::System:
            if (failure.input) return call.frames[*failure.input] + ": cannot open: " + std::strerror(failure.error);
            if (failure.message == "create" && failure.error == EEXIST)
                return call.output + " exists; it is left as it is (give a new name or remove it)";
            return "cannot " + failure.message + " " + call.output + ": " + std::strerror(failure.error) +
                   (failure.message == "write" ? " (nothing of it is left)" : "");
        // These messages are passed on whole, so they have to name the file themselves.
        case Kind::Format:
        case Kind::Run: return failure.message;
        case Kind::Interrupted: break;
    }
    return "interrupted; no output is left";
}

}  // namespace

int main(int argc, char** argv) {
    tarel::installProgramSignals();
    // Comes before any file is opened: open hands out the lowest free descriptor, so with standard
    // error closed a frame or the output could become descriptor 2 and receive the error text.
    tarel::openClosedStandardDescriptors();
    // Asked for anywhere before a --, help or version is all that is done.
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--") break;
        if (arg == "-h" || arg == "--help") {
            printHelp();
            return finish();
        }
        if (arg == "--version") {
            std::printf("raxis-stack %s\n", TAREL_PROJECT_VERSION);
            return finish();
        }
        // Steps over the option's value as readCall does, so "-o -h" names an output "-h" and does
        // not ask for help. An option with a value has to be added to both lists.
        if (arg == "--clip" || arg == "--scale" || arg == "--pad" || arg == "-o" || arg == "--output") ++i;
    }
    const Call call = readCall(argc, argv);
    // Done before anything is opened, so the mistake counts as a wrong call with status 2. Frames
    // are numbered from 1 in the message.
    for (std::size_t i = 0; i < call.frames.size(); ++i)
        if (sameFile(call.output, call.frames[i]))
            refuseCall("the output " + call.output + " is also frame " + std::to_string(i + 1) + " (" + call.frames[i] +
                       "): it must be a new file");
    // All frames stay open together, so the number of descriptors grows with the number of frames.
    // The limit is raised first, and the call is refused only if what was obtained is still too
    // low.
    const std::size_t needed = tarel::descriptorsNeeded(call.frames.size());
    const std::uint64_t limit = tarel::raiseDescriptorLimit(needed);
    if (limit < needed) {
        char text[160];
        // The arguments must match the conversions in stackTooManyFramesFormat in order and type;
        // the cast gives the limit one fixed type, as uint64_t differs between platforms. Text
        // beyond the buffer is cut off.
        std::snprintf(text, sizeof text, tarel::stackTooManyFramesFormat, call.frames.size(), needed,
                      static_cast<unsigned long long>(limit));
        refuseCall(text);
    }
    try {
        tarel::writeStack(call.frames, call.recipe, call.output, tarel::stopRequested, tarel::stopRequested);
    } catch (const tarel::StackFailure& failure) {
        fail(failureText(failure, call));
    } catch (const std::bad_alloc&) {
        fail("out of memory; no output is left");
    }
    return 0;
}
