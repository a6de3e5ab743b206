# Cross-compiles mkqv for 64-bit ARM Linux with Debian's cross compiler, against the AArch64
# C and C++ libraries that it installs; the tests run the binaries under qemu's user-mode
# emulator, which finds those libraries under the same folder.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

set(MKQV_TARGET_ROOT /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH ${MKQV_TARGET_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# qemu-user-static's emulator, or qemu-user's, which needs the same libraries.
find_program(MKQV_QEMU_AARCH64 NAMES qemu-aarch64-static qemu-aarch64)
if(MKQV_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${MKQV_QEMU_AARCH64} -L ${MKQV_TARGET_ROOT})
endif()
