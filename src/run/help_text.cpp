/*
 * Recognises a lone request for help or version and prints the text that answers it. infoRequest
 * turns the argument list into an InfoRequest, which answerInfoRequest uses to pick the printer
 * before turning the stream's state into an exit status. The printers ignore write errors
 * themselves, so that last look at the stream is what catches them. printUsage stands outside this
 * path.
 */
#include "run/help_text.hpp"

#include <cstring>

#include "run/messages.hpp"

#ifndef TAREL_PROJECT_VERSION
#error "TAREL_PROJECT_VERSION must carry the project's version"
#endif

namespace tarel {

// The macro has to expand to a quoted string, as it is returned as a const char*; the text is not
// the caller's to free.
const char* projectVersion() { return TAREL_PROJECT_VERSION; }

InfoRequest infoRequest(int argc, const char* const argv[]) {
    // argc counts the program name, so 2 means exactly one argument: tarel alone gives 1, tarel -h
    // x gives 3, and both are None. The test also keeps argv[1] from being read when there is no
    // argument.
    if (argc != 2) return InfoRequest::None;
    const char* option = argv[1];
    // Whole texts are compared, case included, so -H or --helper ends as None.
    if (std::strcmp(option, "-h") == 0 || std::strcmp(option, "--help") == 0) return InfoRequest::Help;
    if (std::strcmp(option, "--version") == 0) return InfoRequest::Version;
    return InfoRequest::None;
}

void printUsage(std::FILE* stream) {
    // printHelp repeats this synopsis line, so a change to the arguments has to be made in both.
    std::fputs(
        " Usage: tarel -rax FILE1 C1 FILE2 C2 DX DZ PAD OUTPUT ERRORLOG\n"
        "   FILE1, FILE2   input images; OUTPUT = FILE1 * C1 + shifted FILE2 * C2 + PAD\n"
        "   C1, C2         coefficients, decimal numbers written with a point\n"
        "   DX, DZ         offsets into FILE2, whole pixels, or auto auto (beam centres)\n"
        "   PAD            whole number added to every output pixel\n"
        "   OUTPUT         the new image, never written over an existing file\n"
        "   ERRORLOG       text file the run appends its report to\n",
        stream);
}

void printHelp(std::FILE* stream) {
    std::fprintf(stream, "tarel %s: combines two R-AXIS images into a third\n\n", projectVersion());
    // The tests run the example below.
    std::fputs(
        " Usage: tarel -rax FILE1 C1 FILE2 C2 DX DZ PAD OUTPUT ERRORLOG\n"
        "        tarel -h | --help | --version\n"
        "\n"
        "Every pixel (x, z) of FILE1 becomes\n"
        "    FILE1(x, z) * C1 + FILE2(x + DX, z + DZ) * C2 + PAD\n"
        "rounded half up, without the FILE2 term where FILE2 has no such pixel. A result\n"
        "at or below 0 is stored as 0, one at or above the largest value FILE1's rato can\n"
        "hold as saturated. The output takes FILE1's header, size, byte orders and rato.\n"
        "\n"
        "Arguments, exactly ten, in this order:\n"
        "  -rax      required, exactly so\n"
        "  FILE1     input image 1\n"
        "  C1        coefficient of FILE1: a decimal number, zero and negative included\n"
        "  FILE2     input image 2, of FILE1's pixel size; width and height may differ\n"
        "  C2        coefficient of FILE2\n"
        "  DX DZ     position in FILE2 of FILE1's pixel (0, 0), in whole pixels, leaving\n"
        "            at least one column and one line of overlap; negative values move\n"
        "            FILE2's content to larger x and z. Or auto auto: FILE2's beam centre\n"
        "            minus FILE1's, as the headers record them, rounded half up\n"
        "  PAD       whole number added to every output pixel\n"
        "  OUTPUT    name of the new image; an existing file is never written over\n"
        "  ERRORLOG  text file the run appends its report to; created when missing\n"
        "A number is read as far as it is a decimal number: 2abc is 2, 1,5 is 1, - is 0,\n"
        "and DX, DZ and PAD keep their whole part only (1.5 is 1). Write numbers with a\n"
        "point, never a comma. Only a text that does not begin with a digit, a sign or a\n"
        "point (after blanks) is refused.\n"
        "\n"
        "Where messages go:\n"
        "  ERRORLOG         \"tarel on FILE1 and FILE2.\", then the failure messages or\n",
        stream);
    // The success line as the errorLog gets it, without its newline.
    const char* success = messageText(Message::Success);
    // The precision drops the last character: a text of ok and a newline has length 3, so 2
    // characters are printed and the closing quote stays on the same line. This needs a success
    // message that ends in a newline and is never empty.
    std::fprintf(stream, "                   \"%.*s\"\n", static_cast<int>(std::strlen(success) - 1), success);
    std::fputs(
        "  standard error   failures before ERRORLOG is open, and the usage lines after\n"
        "                   numbers or offsets that were refused\n"
        "  standard output  notices: inputs of different formats, an output kept in part\n"
        "\n"
        "Exit status:\n"
        "  0  the output is complete and ERRORLOG ends with the success line\n"
        "  1  any failure; ERRORLOG says which once it is open. No output is left, or,\n"
        "     after a failure inside the image, a shorter well-formed one\n"
        "\n"
        "Example: take a dark frame off an exposure, placed by the recorded beam centres:\n"
        "  tarel -rax frame.img 1 dark.img -1 auto auto 0 clean.img tarel.log\n",
        stream);
}

void printVersion(std::FILE* stream) { std::fprintf(stream, "tarel %s\n", projectVersion()); }

// For None nothing is printed and the status rests on the stream alone. Output may wait in the
// buffer, so a failed write can first show in fflush; ferror adds failures met during printing,
// since the error flag stays set.
int answerInfoRequest(InfoRequest request, std::FILE* stream) {
    if (request == InfoRequest::Help) printHelp(stream);
    if (request == InfoRequest::Version) printVersion(stream);
    // Asked-for text that never arrived (a full disk) is not a success.
    return std::fflush(stream) == 0 && !std::ferror(stream) ? 0 : 1;
}

}  // namespace tarel
