// What tarel says, written out once for the tests and the run fuzz target: each text byte for
// byte, blanks and newlines included. Independent of the program's own strings, so a changed
// message there fails here.
#pragma once

#include <string>

namespace messages {

// The errorLog's first line for a run that got as far as opening it.
inline std::string runLine(const std::string& file1, const std::string& file2) {
    return "tarel on " + file1 + " and " + file2 + ".\n";
}
inline const std::string success = "     ... Finished Successfully.\n";

// Standard output.
inline const std::string formatNotice = " File Format is set according to the 1st File.\n";
inline const std::string savedNotice = " Output File is saved using available data.\n";

// Standard error, before the errorLog is open or with the usage text.
inline const std::string invalid = " Invalid Arguments.\n";
inline const std::string errorLogRefused = " Unable to Open ErrorLog File.\n";
inline const std::string errorLogUnwritable = " Unable to Write ErrorLog File.\n";
inline const std::string usage =
    " Usage: tarel -rax FILE1 C1 FILE2 C2 DX DZ PAD OUTPUT ERRORLOG\n"
    "   FILE1, FILE2   input images; OUTPUT = FILE1 * C1 + shifted FILE2 * C2 + PAD\n"
    "   C1, C2         coefficients, decimal numbers written with a point\n"
    "   DX, DZ         offsets into FILE2, whole pixels, or auto auto (beam centres)\n"
    "   PAD            whole number added to every output pixel\n"
    "   OUTPUT         the new image, never written over an existing file\n"
    "   ERRORLOG       text file the run appends its report to\n"
    " Try `tarel -h' to get help.\n";

// The errorLog, about input file 1 or 2; the two wordings of the format message differ.
inline std::string openFailed(int file) { return " Unable to Open File " + std::to_string(file) + ".\n"; }
inline std::string readError(int file) { return " Input File " + std::to_string(file) + " Read Error.\n"; }
inline std::string tooShort(int file) {
    return " Input File " + std::to_string(file) + " Read Error : Input File is Too Short.\n";
}
inline std::string formatError(int file) {
    return file == 1 ? " Format of file1 is Incorrect.\n" : " Format of file 2 is Incorrect.\n";
}
inline std::string ratoError(int file) {
    return " Input File " + std::to_string(file) + " Format Error : ipHeader.rato. Stop. \n";
}

// The errorLog, about the pair or the output.
inline const std::string pixelSize = " Pixel size does not match. Exit.\n";
inline const std::string centres = " Centre Position is not correctly recorded.\n";
inline const std::string outputExists = " Output File Already Exists. Exit.\n";
inline const std::string cannotCreate = " Unable to Create File.\n";
inline const std::string writeError = " Output File Write Error.\n";
inline const std::string removed = " Output File is not created or removed.\n";
inline const std::string noMemory = " Failed to allocate memory.\n";
inline const std::string interrupted = " Run Interrupted.\n";

// raxis-stack, on standard error: a wrong call (exit status 2) and what stopped a stack (exit
// status 1) in their frames; tarel.stack raises the texts within them.
inline std::string stackRefused(const std::string& why) {
    return "raxis-stack: " + why + " (see raxis-stack --help)\n";
}
inline std::string stackFailed(const std::string& why) { return "raxis-stack: " + why + "\n"; }
inline const std::string stackNoFrame = "no frame to stack";
inline std::string stackOutputIsFrame(const std::string& output, int frame, const std::string& name) {
    return "the output " + output + " is also frame " + std::to_string(frame) + " (" + name +
           "): it must be a new file";
}
inline std::string stackTooManyFrames(int frames, int needed, int limit) {
    return std::to_string(frames) + " frames need " + std::to_string(needed) +
           " files open at once, more than this process may open (" + std::to_string(limit) + ", ulimit -n)";
}
inline std::string stackScaleNotFinite(const std::string& given) {
    return "--scale " + given + ": not a finite number";
}
inline std::string stackExists(const std::string& output) {
    return output + " exists; it is left as it is (give a new name or remove it)";
}
inline std::string stackCannotOpen(const std::string& frame, const std::string& why) {
    return frame + ": cannot open: " + why;
}
inline std::string stackSizeDiffers(const std::string& frame, int w, int h, const std::string& first, int w1, int h1) {
    return frame + ": " + std::to_string(w) + " x " + std::to_string(h) + " pixels, but frame 1 (" + first + ") has " +
           std::to_string(w1) + " x " + std::to_string(h1) + ": every frame must have frame 1's size";
}
inline std::string stackPixelSizeDiffers(const std::string& frame, const std::string& x, const std::string& z,
                                         const std::string& first, const std::string& x1, const std::string& z1) {
    return frame + ": pixels of " + x + " x " + z + " mm, but frame 1 (" + first + ") has " + x1 + " x " + z1 +
           " mm: every frame must have frame 1's pixel size";
}
inline std::string stackHeaderShort(const std::string& frame) { return frame + ": too short for an R-AXIS header"; }
inline std::string stackLineMissing(const std::string& frame, int line, int lines) {
    return frame + ": too short: line " + std::to_string(line) + " of " + std::to_string(lines) + " is missing";
}
inline std::string stackCorrupt(const std::string& frame, const std::string& kind) {
    return frame + ": " + kind + " data or checksum is corrupt (or declares a window over 256 MiB)";
}
inline std::string stackCutShort(const std::string& frame, const std::string& kind) {
    return frame + ": " + kind + " stream is cut short: it ends before its integrity check";
}
inline const std::string stackInterrupted = "interrupted; no output is left";

}  // namespace messages
