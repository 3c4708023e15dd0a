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

}  // namespace messages
