// What tarel says about itself: a lone -h, --help or --version is answered on standard
// output with status 0 and nothing opened; every other list that is not the ten-argument
// call is refused (` Invalid Arguments.`); the texts lead to a call that works.
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run/run_driver.hpp"
#include "support/e2e_harness.hpp"
#include "testkit/messages.hpp"
#include "testkit/raxis_fixture.hpp"

#ifndef TAREL_EXPECTED_VERSION
#error "TAREL_EXPECTED_VERSION must carry the project's version"
#endif

namespace {

namespace fs = std::filesystem;

// A default-constructed directory_iterator is the end iterator, so a directory whose first
// iterator already equals it holds no entry. A directory that does not exist makes the constructor
// throw rather than count as empty.
bool isEmpty(const fs::path& dir) { return fs::directory_iterator(dir) == fs::directory_iterator(); }

// getline drops each newline and a final newline adds no empty element: "a\n\nb\n" gives "a", "",
// "b".
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// Splits at runs of whitespace and knows no quoting, so an argument that contained a space would
// come out as two words.
std::vector<std::string> words(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string word; in >> word;) out.push_back(word);
    return out;
}

// Runs the program in a scratch directory of its own, so a caller's files stay out of it. Only the
// text is returned; the status is not checked here.
std::string helpText() {
    e2e::Scratch scratch;
    return e2e::runProgram(scratch.dir(), {"--help"}).out;
}

TEST(Help, IsAnsweredOnStandardOutputAndTouchesNothing) {
    const struct {
        std::vector<std::string> args;
        bool version;
    } rows[] = {{{"-h"}, false}, {{"--help"}, false}, {{"--version"}, true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.args[0]);
        e2e::Scratch scratch;
        const e2e::RunResult r = e2e::runProgram(scratch.dir(), row.args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(isEmpty(scratch.dir())) << "the directory gained a file";
        if (row.version) {
            EXPECT_EQ(r.out, std::string("tarel ") + TAREL_EXPECTED_VERSION + "\n");
            continue;
        }
        // Position 0 means the text has to begin with the name and version, not just contain them.
        EXPECT_EQ(r.out.find(std::string("tarel ") + TAREL_EXPECTED_VERSION + ":"), 0u) << r.out;
        EXPECT_NE(r.out.find("\n Usage: tarel -rax FILE1 C1 FILE2 C2 DX DZ PAD OUTPUT ERRORLOG\n"), std::string::npos);
        // Each argument has a line of its own, in the order of the call.
        std::size_t at = r.out.find("\nArguments");
        // Nine entries cover the ten arguments, as DX and DZ share a line. Each search starts
        // where the previous entry was found, so a swapped pair fails. A name that is not found
        // leaves the position alone, and the names after it are still checked.
        for (const std::string name : {"-rax", "FILE1", "C1", "FILE2", "C2", "DX DZ", "PAD", "OUTPUT", "ERRORLOG"}) {
            const std::size_t line = r.out.find("\n  " + name + " ", at);
            EXPECT_NE(line, std::string::npos) << name << " is not described after the one before it";
            if (line != std::string::npos) at = line;
        }
        // These are searched from the start of the text, so their presence is checked but not
        // their order.
        for (const std::string part : {"\nWhere messages go:\n", "  ERRORLOG ", "  standard error ",
                                       "  standard output ", "\nExit status:\n", "\n  0  ", "\n  1  ", "\nExample"})
            EXPECT_NE(r.out.find(part), std::string::npos) << "no \"" << part << "\"";
    }
    // The temporary Scratch lives until the end of the full expression, so it outlasts the run
    // that uses its directory.
    EXPECT_EQ(helpText(), e2e::runProgram(e2e::Scratch().dir(), {"-h"}).out);
}

TEST(Help, EveryOtherListIsRefusedAsBefore) {
    // Near misses in case, dashes and number of arguments. The last list has the right count of
    // ten but starts with --help instead of -rax, so the count alone must not let it through.
    const std::vector<std::vector<std::string>> lists = {
        {"-h", "x"},
        {"--help", "--help"},
        {"--version", "-h"},
        {"-help"},
        {"--HELP"},
        {"-H"},
        {"--Version"},
        {"-v"},
        {"-V"},
        {"help"},
        {"-i"},
        {"-h", "-rax"},
        {"-rax", "-h"},
        {"--help", "a.img", "1", "b.img", "1", "0", "0", "0", "c.img", "log"},
    };
    for (const std::vector<std::string>& args : lists) {
        SCOPED_TRACE(args[0] + (args.size() > 1 ? " " + args[1] + " ..." : ""));
        e2e::Scratch scratch;
        const e2e::RunResult r = e2e::runProgram(scratch.dir(), args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, messages::invalid);
        EXPECT_TRUE(isEmpty(scratch.dir()));
    }
}

TEST(Help, AnswerThatCannotBeWrittenIsAFailure) {
    // On Linux every write to /dev/full fails for lack of space, though opening it succeeds.
    std::FILE* full = std::fopen("/dev/full", "w");
    if (!full) GTEST_SKIP() << "no /dev/full here";
    std::FILE* err = std::tmpfile();
    for (const char* option : {"--help", "--version"}) {
        SCOPED_TRACE(option);
        const char* argv[] = {"tarel", option};
        // The stream is buffered, so a text that fits in the buffer meets the error only when it
        // is flushed; status 1 then depends on the flush being checked.
        EXPECT_EQ(tarel::runTarel(2, argv, tarel::RunStreams{full, err}), 1);
    }
    // Unbuffered, the text is lost on its way out, before the final flush, which then finds
    // nothing to write.
    std::FILE* unbuffered = std::fopen("/dev/full", "w");
    ASSERT_NE(unbuffered, nullptr);
    // setvbuf has to come before any other operation on the stream.
    std::setvbuf(unbuffered, nullptr, _IONBF, 0);
    const char* argv[] = {"tarel", "--help"};
    EXPECT_EQ(tarel::runTarel(2, argv, tarel::RunStreams{unbuffered, err}), 1) << "unbuffered";
    std::fclose(unbuffered);
    std::fclose(full);
    std::fclose(err);
}

// The help's example, run as written on images of those names, succeeds.
TEST(Help, TheExampleIsACallThatWorks) {
    std::vector<std::string> example;
    const std::vector<std::string> help = lines(helpText());
    // The call is taken from the line right after the heading. Without such a heading the vector
    // stays empty and the size check below stops the test.
    for (std::size_t i = 0; i < help.size(); ++i)
        if (help[i].rfind("Example", 0) == 0 && i + 1 < help.size()) example = words(help[i + 1]);
    // Eleven words are the program name and its ten arguments. The check is fatal because the code
    // below indexes the words.
    ASSERT_EQ(example.size(), 11u) << "no example call of ten arguments after \"Example\"";
    ASSERT_EQ(example[0], "tarel");
    // Without the program name, args[1] is FILE1, args[3] is FILE2 and args[8] is OUTPUT. The
    // names come from the help itself, so renaming the files there needs no change here.
    const std::vector<std::string> args(example.begin() + 1, example.end());
    e2e::Scratch scratch;
    fixture::RaxisFile frame;
    frame.pixels = {50, 60, 70, 80, 90, 100, 110, 120, 130, 140, 150, 160};
    frame.xCentre = 2.0f;
    frame.writeTo(scratch / args[1]);
    fixture::RaxisFile dark;
    dark.pixels = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    dark.xCentre = 3.0f;
    dark.writeTo(scratch / args[3]);
    const e2e::RunResult r = e2e::checkedRun(scratch.dir(), args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists(scratch / args[8]));
}

// After a refused number the usage names the real call, and the try line's command is answered.
TEST(Help, TheUsageLeadsToTheHelp) {
    e2e::Scratch scratch;
    fixture::RaxisFile().writeTo(scratch / "a.img");
    fixture::RaxisFile().writeTo(scratch / "b.img");
    // The "x" stands where C1 belongs and is the number to be refused; both images exist.
    const e2e::RunResult refused =
        e2e::checkedRun(scratch.dir(), e2e::tarelArgs("a.img", "x", "b.img", "1", "0", "0", "0", "c.img", "log"));
    ASSERT_EQ(refused.status, 1);
    const std::vector<std::string> said = lines(refused.err);
    ASSERT_GE(said.size(), 2u);
    // The newlines on both sides demand a whole line, so the usage must match the help's to the
    // character, leading space included.
    EXPECT_NE(helpText().find("\n" + said.front() + "\n"), std::string::npos) << "the call differs from the help's";
    const std::string& tryLine = said.back();
    // The command is quoted with a backtick before and an apostrophe after. The first apostrophe
    // of the line is taken, so one standing before the backtick fails the check below.
    const std::size_t open = tryLine.find('`'), close = tryLine.find('\'');
    ASSERT_TRUE(open != std::string::npos && close != std::string::npos && open < close) << tryLine;
    // With the quotes at 4 and 17, the 12 characters from 5 on are taken, the length of "tarel
    // --help".
    const std::vector<std::string> command = words(tryLine.substr(open + 1, close - open - 1));
    ASSERT_EQ(command.size(), 2u);
    EXPECT_EQ(command[0], "tarel");
    const e2e::RunResult answered = e2e::runProgram(scratch.dir(), {command[1]});
    EXPECT_EQ(answered.status, 0);
    // Status 0 would not be enough, since --version earns it too; the answer has to be the help
    // text.
    EXPECT_EQ(answered.out, helpText());
}

}  // namespace
