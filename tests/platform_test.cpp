#include "platform.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

#ifdef _WIN32
const char kNullDevice[] = "NUL";
#else
const char kNullDevice[] = "/dev/null";
#endif

// Where the echo goes line by line depends on this: a null device is a character device,
// as a console is, yet nobody watches it, and a line at a time there is only slow.
TEST(IsTerminal, NullDeviceAndFileAreNoTerminal) {
    std::FILE* null_device = std::fopen(kNullDevice, "w");
    ASSERT_NE(null_device, nullptr);
    EXPECT_FALSE(is_terminal(null_device)) << kNullDevice;
    std::fclose(null_device);

    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    EXPECT_FALSE(is_terminal(file)) << "a file";
    std::fclose(file);
}

}  // namespace
