#include "platform/platform.h"

#include <gtest/gtest.h>

#include <cstdio>

#ifndef _WIN32
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>
#endif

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

#ifdef _WIN32
// The console's own screen buffer is one. A console that AllocConsole makes has no window
// under Wine without a display, so the Windows leg runs this case under a pseudo-terminal,
// which Wine turns into the program's console.
TEST(IsTerminal, ConsoleIsATerminal) {
    // GetConsoleMode needs read access to the handle as well as write access.
    std::FILE* console = std::fopen("CONOUT$", "r+");
    ASSERT_NE(console, nullptr) << "no console: this case must run at one";
    EXPECT_TRUE(is_terminal(console));
    std::fclose(console);
}
#else
// The terminal end of a pseudo-terminal is what an interactive shell gives the program.
TEST(IsTerminal, PseudoTerminalIsATerminal) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const char* name = ptsname(master);
    ASSERT_NE(name, nullptr);
    // O_NOCTTY: the test must not become the terminal's controlling process.
    const int terminal_end = open(name, O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal_end, 0) << name;
    std::FILE* terminal = fdopen(terminal_end, "w");
    ASSERT_NE(terminal, nullptr) << name;
    EXPECT_TRUE(is_terminal(terminal)) << name;
    std::fclose(terminal);
    close(master);
}
#endif

}  // namespace
