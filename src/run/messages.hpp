// Every line a run writes to its errorLog, standard output or standard error, each written
// here once: a message is changed in this file alone; last, what a stack of frames says of a
// frame it cannot take. The help, usage and version texts live in help_text. Users and
// scripts match these lines byte for byte, blanks included.
#pragma once

namespace tarel {

inline constexpr const char* programName = "tarel";

enum class Message {
    // Standard error, before the errorLog is open or after it failed.
    PlatformUnrecognised,
    ErrorLogRefused,
    ErrorLogUnwritable,
    // Standard error without an errorLog; the errorLog, after the usage lines, with one.
    InvalidArguments,
    // Standard output.
    FormatNotice,
    SavedNotice,
    // The errorLog.
    Success,
    PixelSizeMismatch,
    CentresNotRecorded,
    OutputExists,
    CannotCreate,
    WriteError,
    NoMemory,
    Interrupted,
    OutputRemoved,
};

// The errorLog, about input file 1 or file 2.
enum class FileMessage {
    OpenFailed,
    ReadError,
    TooShort,
    FormatIncorrect,
    RatoOutOfRange,
};

constexpr const char* messageText(Message m) {
    switch (m) {
        case Message::PlatformUnrecognised: return " Unable to recognize this Platform.\n";
        case Message::ErrorLogRefused: return " Unable to Open ErrorLog File.\n";
        case Message::ErrorLogUnwritable: return " Unable to Write ErrorLog File.\n";
        case Message::InvalidArguments: return " Invalid Arguments.\n";
        case Message::FormatNotice: return " File Format is set according to the 1st File.\n";
        case Message::SavedNotice: return " Output File is saved using available data.\n";
        case Message::Success: return "     ... Finished Successfully.\n";
        case Message::PixelSizeMismatch: return " Pixel size does not match. Exit.\n";
        case Message::CentresNotRecorded: return " Centre Position is not correctly recorded.\n";
        case Message::OutputExists: return " Output File Already Exists. Exit.\n";
        case Message::CannotCreate: return " Unable to Create File.\n";
        case Message::WriteError: return " Output File Write Error.\n";
        case Message::NoMemory: return " Failed to allocate memory.\n";
        case Message::Interrupted: return " Run Interrupted.\n";
        case Message::OutputRemoved: return " Output File is not created or removed.\n";
    }
    return "";
}

// The one place where file 1's wording and file 2's are chosen; the format message words
// the two differently.
constexpr const char* messageText(FileMessage m, int fileNumber) {
    const bool first = fileNumber == 1;
    switch (m) {
        case FileMessage::OpenFailed: return first ? " Unable to Open File 1.\n" : " Unable to Open File 2.\n";
        case FileMessage::ReadError: return first ? " Input File 1 Read Error.\n" : " Input File 2 Read Error.\n";
        case FileMessage::TooShort:
            return first ? " Input File 1 Read Error : Input File is Too Short.\n"
                         : " Input File 2 Read Error : Input File is Too Short.\n";
        case FileMessage::FormatIncorrect:
            return first ? " Format of file1 is Incorrect.\n" : " Format of file 2 is Incorrect.\n";
        case FileMessage::RatoOutOfRange:
            return first ? " Input File 1 Format Error : ipHeader.rato. Stop. \n"
                         : " Input File 2 Format Error : ipHeader.rato. Stop. \n";
    }
    return "";
}

// The errorLog's first line: printf format, then the program's name and both input names.
inline constexpr const char* runLineFormat = "%s on %s and %s.\n";
// Standard error, after the usage lines: printf format, then the program's name.
inline constexpr const char* helpHintFormat = " Try `%s -h' to get help.\n";

// Standard output, before PlatformUnrecognised: the banner, two lines of printf format.
inline constexpr const char* bannerFormat = "%s : %s\n    %s  %s\n";
inline constexpr const char* bannerTitle = "Data Subtract after Shift Image";
inline constexpr const char* bannerVersion = "v1.54a_12/6/2001";
inline constexpr const char* bannerNotice = "combines two R-AXIS images into a third";

// raxis-stack and tarel.stack, about the call: a stack of none; more files than may be open
// (the frames, the descriptors needed, the limit).
inline constexpr const char* stackNoFrame = "no frame to stack";
inline constexpr const char* stackTooManyFramesFormat =
    "%zu frames need %zu files open at once, more than this process may open (%llu, ulimit -n)";

// raxis-stack and tarel.stack, about one of the frames: printf formats, the frame's name
// first. Both say them as they are (the tool after its own name and ": ").
inline constexpr const char* stackHeaderShortFormat = "%s: too short for an R-AXIS header";
inline constexpr const char* stackSizeOutOfBoundsFormat = "%s: image size out of bounds (1 to %d pixels each way)";
inline constexpr const char* stackRatoOutOfRangeFormat = "%s: rato outside %g to %g";
inline constexpr const char* stackLineMissingFormat = "%s: too short: line %d of %d is missing";
// The compression's name after the frame's.
inline constexpr const char* stackCorruptFormat =
    "%s: %s data or checksum is corrupt (or declares a window over 256 MiB)";
inline constexpr const char* stackCutShortFormat = "%s: %s stream is cut short: it ends before its integrity check";
// Then frame 1's name and size.
inline constexpr const char* stackSizeDiffersFormat =
    "%s: %d x %d pixels, but frame 1 (%s) has %d x %d: every frame must have frame 1's size";
inline constexpr const char* stackPixelSizeDiffersFormat =
    "%s: pixels of %s x %s mm, but frame 1 (%s) has %s x %s mm: every frame must have frame 1's pixel size";

}  // namespace tarel
