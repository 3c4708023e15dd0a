// tarel_python_facts OUTPUT: writes the Python module `_facts` that tarel-batch and the Python
// package read the program's rules from, each taken from the C++ that holds it: the messages
// (run/messages.hpp), the compressions (raxis/compression.cpp), the record length's constants
// and the header's field tables (raxis/ip_header.hpp). The build runs it; nothing in it
// depends on the machine it runs on, so a cross build compiles it for the build machine.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "raxis/compression.hpp"
#include "raxis/ip_header.hpp"
#include "run/messages.hpp"

namespace {

// Each message's Python name. A message added to the enums without one here is a compiler
// warning (-Wswitch), and the program refuses to write a module that lacks it.
const char* pythonName(tarel::Message m) {
    switch (m) {
        case tarel::Message::PlatformUnrecognised: return "PLATFORM_UNRECOGNISED";
        case tarel::Message::ErrorLogRefused: return "ERRORLOG_REFUSED";
        case tarel::Message::ErrorLogUnwritable: return "ERRORLOG_UNWRITABLE";
        case tarel::Message::InvalidArguments: return "INVALID_ARGUMENTS";
        case tarel::Message::FormatNotice: return "FORMAT_NOTICE";
        case tarel::Message::SavedNotice: return "SAVED_NOTICE";
        case tarel::Message::Success: return "SUCCESS";
        case tarel::Message::PixelSizeMismatch: return "PIXEL_SIZE_MISMATCH";
        case tarel::Message::CentresNotRecorded: return "CENTRES_NOT_RECORDED";
        case tarel::Message::OutputExists: return "OUTPUT_EXISTS";
        case tarel::Message::CannotCreate: return "CANNOT_CREATE";
        case tarel::Message::WriteError: return "WRITE_ERROR";
        case tarel::Message::NoMemory: return "NO_MEMORY";
        case tarel::Message::Interrupted: return "INTERRUPTED";
        case tarel::Message::OutputRemoved: return "OUTPUT_REMOVED";
    }
    // Reached only for a value with no case above. module() tests for this null before it passes
    // the name to assignment(), whose std::string_view parameter must not be built from a null
    // pointer.
    return nullptr;
}

// One name covers both input files: module() asks for the text of file 1 and of file 2 and writes
// them as a pair under it.
const char* pythonName(tarel::FileMessage m) {
    switch (m) {
        case tarel::FileMessage::OpenFailed: return "OPEN_FAILED";
        case tarel::FileMessage::ReadError: return "READ_ERROR";
        case tarel::FileMessage::TooShort: return "TOO_SHORT";
        case tarel::FileMessage::FormatIncorrect: return "FORMAT_INCORRECT";
        case tarel::FileMessage::RatoOutOfRange: return "RATO_OUT_OF_RANGE";
    }
    return nullptr;
}

// These strings become the third member of each Field row, so Python code compares against them as
// spelled here; they must stay in step with the comment module() writes above the Field type.
const char* kindName(raxis::FieldKind kind) {
    switch (kind) {
        case raxis::FieldKind::Text: return "Text";
        case raxis::FieldKind::Int16: return "Int16";
        case raxis::FieldKind::Int32: return "Int32";
        case raxis::FieldKind::Float32: return "Float32";
    }
    return "";
}

// A Python literal of the bytes: a str (UTF-8, as the C++ sources are) or a bytes object.
std::string literal(std::string_view text, bool bytes = false) {
    std::string out = bytes ? "b\"" : "\"";
    for (const char c : text) {
        // Plain char may be signed, and then a byte from 128 up would be negative and miss the
        // range tests below.
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if ((u >= 32 && u < 127) || (u >= 128 && !bytes)) {
            // Bytes from 128 up are copied only into a str, where they are parts of UTF-8
            // sequences. A Python bytes literal may hold ASCII characters only, so there they take
            // the escape below.
            out += c;
        } else {
            // An escape takes four characters and the terminating zero. Two digits are written
            // even for small values, as Python requires after \x: byte 1 becomes \x01, and a digit
            // that follows it in the text stays a character of its own.
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", unsigned{u});
            out += escaped;
        }
    }
    return out + "\"";
}

// The errorLog's run line up to the first input's name: what begins every report.
std::string runLineStart() {
    const std::string_view format = tarel::runLineFormat;
    // The inner find gives the first %s, and the search goes on two characters later, so the cut
    // falls just before the second. With a format "%s X %s" the first is at 0, the second at 5,
    // and "%s X " is kept.
    std::string start(format.substr(0, format.find("%s", format.find("%s") + 2)));
    // The one %s left is the program's name. The format must hold at least one: without it find
    // gives npos and replace throws std::out_of_range.
    return start.replace(start.find("%s"), 2, tarel::programName);
}

// NAME = VALUE, one line of the module.
std::string assignment(std::string_view name, std::string_view value) {
    // The value goes in as it stands, so callers pass finished Python source: a string through
    // literal(), a number through std::to_string.
    return std::string(name) + " = " + std::string(value) + "\n";
}

// Each row ends in a comma, so that Python reads the parentheses as a tuple even around a single
// field.
std::string fieldTable(std::string_view name, std::span<const raxis::HeaderField> fields) {
    std::string out = std::string(name) + " = (\n";
    for (const raxis::HeaderField& f : fields)
        out += "    Field(" + literal(f.name) + ", " + std::to_string(f.offset) + ", " + literal(kindName(f.kind)) +
               ", " + std::to_string(f.count) + ", " + literal(f.key) + "),\n";
    return out + ")\n";
}

// The module's text; empty when a message has no Python name.
std::string module() {
    std::string out =
        "\"\"\"The rules of tarel and of its file format that Python code needs, each as the C++ that holds it\n"
        "has it: written by the build (tools/facts/python_facts.cpp), never by hand.\"\"\"\n"
        "from collections import namedtuple\n\n";
    out += assignment("PROGRAM_NAME", literal(tarel::programName)) + "\n";

    out += "# Each line tarel writes to its errorLog, standard output or standard error, newline included.\n";
    // No count of the enumerators is kept: the values are tried from 0 up until messageText gives
    // an empty text. The enumerators must therefore run from 0 without gaps, and an empty text
    // among them would end the list early.
    for (int i = 0;; ++i) {
        const auto m = static_cast<tarel::Message>(i);
        const std::string_view text = tarel::messageText(m);
        if (text.empty()) break;
        // Giving up returns an empty string and drops what was built so far, so main() has no
        // partial module to write.
        if (!pythonName(m)) return "";
        out += assignment(pythonName(m), literal(text));
    }
    out += "# About input file 1 or 2: (file 1's text, file 2's).\n";
    for (int i = 0;; ++i) {
        const auto m = static_cast<tarel::FileMessage>(i);
        // File 1's text alone decides where the list ends; file 2's is fetched only once the
        // message is known to exist.
        const std::string_view text = tarel::messageText(m, 1);
        if (text.empty()) break;
        if (!pythonName(m)) return "";
        out += assignment(pythonName(m), "(" + literal(text) + ", " + literal(tarel::messageText(m, 2)) + ")");
    }
    out +=
        "# printf formats and texts: the errorLog's first line, the hint after the usage lines, and the\n"
        "# banner before PLATFORM_UNRECOGNISED.\n";
    out += assignment("RUN_LINE_FORMAT", literal(tarel::runLineFormat));
    out += assignment("HELP_HINT_FORMAT", literal(tarel::helpHintFormat));
    out += assignment("BANNER_FORMAT", literal(tarel::bannerFormat));
    out += assignment("BANNER_TITLE", literal(tarel::bannerTitle));
    out += assignment("BANNER_VERSION", literal(tarel::bannerVersion));
    out += assignment("BANNER_NOTICE", literal(tarel::bannerNotice));
    out += "# What begins each report in an errorLog: the run line up to the first input's name.\n";
    out += assignment("RUN_LINE_START", literal(runLineStart())) + "\n";

    out +=
        "# The compressions an input may be stored in: the name raxis-info gives, the suffix of a file its\n"
        "# tool writes (without the dot), the bytes every stream of it begins with.\n"
        "Compression = namedtuple(\"Compression\", \"name suffix magic\")\n"
        "COMPRESSIONS = (\n";
    for (const raxis::CompressionFormat& f : raxis::compressionFormats()) {
        // The length comes from the array's size and not from a terminator, so a zero byte within
        // the magic is kept and written as \x00.
        const std::string_view magic(reinterpret_cast<const char*>(f.magic.data()), f.magic.size());
        out += "    Compression(" + literal(f.name) + ", " + literal(f.suffix) + ", " + literal(magic, true) + "),\n";
    }
    out += ")\n\n";

    out +=
        "# A header record: two blocks, and the length of both, which for the old (little-endian) layout is\n"
        "# rounded up to a multiple of DOS_ROUNDING_UNIT, as its records are.\n";
    out += assignment("BLOCK_SIZE", std::to_string(raxis::blockSize));
    out += assignment("HEADER_LENGTH", std::to_string(raxis::headerLength(false)));
    out += assignment("OLD_LAYOUT_HEADER_LENGTH", std::to_string(raxis::headerLength(true)));
    out += assignment("DOS_ROUNDING_UNIT", std::to_string(raxis::dosRoundingUnit)) + "\n";

    out +=
        "# Each block's fields in order: the member's name, the offset in its block, the kind of each element\n"
        "# (Text, Int16, Int32, Float32), the count of elements, and the key of a header dictionary (empty\n"
        "# for a field that is not listed).\n"
        "Field = namedtuple(\"Field\", \"name offset kind count key\")\n";
    // The tables call Field, and Python runs a module from top to bottom, so they must come after
    // the namedtuple line.
    out += fieldTable("IP_HEADER_FIELDS", raxis::ipHeaderFields);
    out += fieldTable("EXT_BLOCK_DOS_FIELDS", raxis::extBlockDosFields);
    out += fieldTable("EXT_BLOCK_STD_FIELDS", raxis::extBlockStdFields);
    return out;
}

}  // namespace

// Exit status 2 means a wrong call, 1 a message without a name or a failed write, 0 a module
// written whole. The text is complete before OUTPUT is opened, so a missing name leaves an earlier
// OUTPUT as it was.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: tarel_python_facts OUTPUT.py\n", stderr);
        return 2;
    }
    const std::string text = module();
    // A finished module starts with its docstring, so an empty text can only mean that a name was
    // missing.
    if (text.empty()) {
        std::fputs("tarel_python_facts: a message of run/messages.hpp has no Python name here\n", stderr);
        return 1;
    }
    // Binary mode keeps each newline a single byte on platforms whose text mode would translate
    // it.
    std::FILE* out = std::fopen(argv[1], "wb");
    bool written = out && std::fwrite(text.data(), 1, text.size(), out) == text.size();
    // fclose stands before written in the chain so that the file is closed even after a short
    // write. Its result counts too, since buffered bytes may reach the disk, and fail to, only
    // here.
    written = out && std::fclose(out) == 0 && written;
    if (!written) {
        std::fprintf(stderr, "tarel_python_facts: cannot write %s: %s\n", argv[1], std::strerror(errno));
        // Removed after the message, because remove may itself change errno. A partly written
        // module left behind could pass for a finished one in the next build.
        std::remove(argv[1]);
        return 1;
    }
    return 0;
}
