#pragma once

#include <cstdint>
#include <cstdio>

// Everything that differs between POSIX and Windows lives behind these calls.

// Opens the null device on each of descriptors 0, 1 and 2 that is closed, so that no file the
// program opens takes a standard stream's number; false where one cannot be made safe.
bool open_standard_descriptors();

// Keeps a closed echo pipe or a file-size limit from killing the process halfway through
// the script, so that the result of each write decides what happens instead.
void ignore_write_signals();

// True when fopen gave `file` on a folder, which POSIX allows for reading; on Windows fopen
// refuses a folder itself, and this is always false.
bool opened_on_a_folder(std::FILE* file);

// Opens `name` for writing in binary, creating it where it is missing but, unlike fopen's "w",
// leaving what it holds, so that it can be told apart from another open file before it is cut.
std::FILE* open_uncut_for_writing(const char* name);

// True when `a` and `b` are open on one file: the same device and inode, or on Windows the
// same volume and file index, whichever names, hard links or symbolic links led to it.
bool same_file(std::FILE* a, std::FILE* b);

// Empties the regular file that `file` is open on for writing, as fopen's "w" does, and leaves
// a device or a FIFO as it is; false where the file could not be emptied.
bool empty_file(std::FILE* file);

// True when `stream` is a terminal or console, where a person reads lines as they come; a
// null device or a file is neither.
bool is_terminal(std::FILE* stream);

// Readies `stream`, before its first write, for a writer that hands it large blocks of its
// own, by its buffering: none on POSIX, where each block then goes straight to the system,
// neither copied nor split at the edge of a buffer. The Windows C library writes an
// unbuffered stream's odd tail a byte at a time, and leaves a stream on any character device
// unbuffered, NUL and the console included; there such a stream gets the small buffer that a
// file has, which a block passes but for its last bytes. (A buffer as large as a block would
// take a copy of every write a little shorter than it, as the echo's writes of whole lines
// are.)
void prepare_for_block_writes(std::FILE* stream);

// True where the system's lines of text end in CR LF, as on Windows, on every stream: a
// console, a pipe or a file; elsewhere they end in a line feed.
bool system_lines_end_in_crlf();

// Makes `stream` pass every byte through as it is written, for output that carries its own
// line ends. Windows' text mode would turn each line feed into CR LF, looking at every byte
// in the C library; POSIX streams translate nothing. False where the stream still translates.
bool write_untranslated(std::FILE* stream);

// A second descriptor on the file that `file` is open on, which outlives the stream; -1 where
// none could be made.
int duplicate_descriptor(std::FILE* file);

// The size of the regular file that `descriptor` is open on, in `size`; false where it is no
// regular file or its size cannot be told.
bool file_size(int descriptor, std::uint64_t& size);

// Cuts the file that `descriptor` is open on, for writing, to its first `size` bytes, which
// may be more than 2 GiB.
bool truncate_file(int descriptor, std::uint64_t size);

// Closes a descriptor that duplicate_descriptor made.
bool close_descriptor(int descriptor);
