// The driver's fixed texts that no whole run can show: the banner goes out only on a host
// of neither byte order, which no test can run on.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "run/run_driver.hpp"

namespace {

TEST(PrintBanner, TwoFixedLines) {
    std::FILE* stream = std::tmpfile();
    ASSERT_NE(stream, nullptr);
    tarel::printBanner(stream);
    std::rewind(stream);
    std::string text;
    char chunk[256];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, stream)) > 0;) text.append(chunk, n);
    std::fclose(stream);
    EXPECT_EQ(text,
              "tarel : Data Subtract after Shift Image\n"
              "    v1.54a_12/6/2001  combines two R-AXIS images into a third\n");
}

}  // namespace
