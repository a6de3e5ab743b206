#pragma once

#include <cstdio>

// Everything that differs between POSIX and Windows lives behind these calls.

// Keeps a closed echo pipe or a file-size limit from killing the process halfway through
// the script, so that the result of each write decides what happens instead.
void ignore_write_signals();

// True when `file` is open on a folder: POSIX lets fopen open one for reading, Windows does not.
bool is_folder(std::FILE* file);

// True when `stream` is a terminal or console, where a person reads lines as they come; a
// null device or a file is neither.
bool is_terminal(std::FILE* stream);

// Makes `stream` collect what is written to it into a buffer of its own, as the C library
// does anyway on POSIX for anything but a terminal. The Windows one leaves a stream on any
// character device unbuffered, NUL included, and then writes each block's odd tail a byte
// at a time.
void buffer_fully(std::FILE* stream);
