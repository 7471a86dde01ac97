// The services the programs take from the operating system: buffered file
// streams, directory search, file times, the program's own path, console and
// standard output, and memory. One implementation per operating system lives
// under platform/<os>/; nothing else includes an operating-system header.
#pragma once

#include <stdint.h>

// An open, buffered byte stream (raw bytes, no newline translation). Opaque.
struct PlatformFile;

// A directory search in progress. Opaque.
struct PlatformSearch;

// A file time stamp in the platform's own form. The core only copies it.
struct FileStamp {
  uint32_t raw[3];
};

// Opens an existing regular file for reading. Returns null on failure.
PlatformFile* FileOpenRead(const char* path);

// Creates a file for writing, emptying an existing one. `executable` asks for
// a file the system may run (where the system has such a permission).
// Returns null on failure.
PlatformFile* FileCreate(const char* path, bool executable);

// Reads up to `count` bytes. Returns the number read: fewer than `count`
// only at the end of the file or on a read error.
uint32_t FileRead(PlatformFile* file, void* buffer, uint32_t count);

// Reads one byte. Returns 0 to 255, or -1 at the end of the file or on error.
int FileReadChar(PlatformFile* file);

// Writes `count` bytes. Returns the number accepted; fewer means failure.
// Buffered: a failure may show only in FileFlush or FileClose.
uint32_t FileWrite(PlatformFile* file, const void* data, uint32_t count);

// Copies `count` bytes from the read stream `from` at its position to the
// write stream `to`. Returns the number copied: fewer when `from` ends or on
// a read or write error (a write failure may show only in FileFlush or
// FileClose).
uint32_t FileCopyBytes(PlatformFile* from, PlatformFile* to, uint32_t count);

// Makes the write stream `file`, before anything is written to it, keep the
// CRC-32 of the bytes it hands to the system (as it writes its buffer out),
// to be read with FileWrittenCrc.
void FileSumWrites(PlatformFile* file);

// Writes out what the write stream `file` holds and stores in `crc` the
// CRC-32 of every byte it has handed to the system. Returns false when a
// write failed or FileSumWrites was never called.
bool FileWrittenCrc(PlatformFile* file, uint32_t* crc);

// Moves to `position` bytes from the start. Returns false on failure.
bool FileSeek(PlatformFile* file, uint32_t position);

// Moves to `back` bytes before the end. Returns false on failure (also when
// the file is shorter than `back` bytes).
bool FileSeekEnd(PlatformFile* file, uint32_t back);

// Stores the current position. Returns false when it cannot be determined
// or does not fit 32 bits.
bool FileTell(PlatformFile* file, uint32_t* position);

// Writes buffered data out. Returns false on failure.
bool FileFlush(PlatformFile* file);

// Closes the stream and frees it, also on failure. Returns false when
// buffered data or an earlier write could not be written. A null file is
// ignored (true).
bool FileClose(PlatformFile* file);

// Stores the last-modification time of an open file. Returns false on failure.
bool FileModifyTime(PlatformFile* file, FileStamp* stamp);

// Sets a file's access and modification times by name. Returns false on
// failure. Where only one time is kept, `modify` is the one set.
bool FileSetTimes(const char* path, const FileStamp& access,
                  const FileStamp& modify);

// Returns the stamp of `seconds` since 1970-01-01 00:00:00 UTC.
FileStamp StampFromUnixTime(int32_t seconds);

// Deletes a file. Returns false on failure.
bool FileDelete(const char* path);

// Returns true when something exists under `path`.
bool FileExists(const char* path);

// --- Replacing a file safely ------------------------------------------------
// A file that must not be left half-written (a NEW file, a backup, a
// package) is written under a temporary name in its own folder and moved
// over its final name only when it is complete.

// Creates a new, empty file for writing in the folder of `beside` (a path
// that need not exist itself) under a name no entry there has (8.3 on DOS),
// and stores that name, usable with the other calls, in `name` of `size`
// bytes. `executable` as for FileCreate. Until FileReplace moves it or
// FileDelete removes it, the platform removes it itself when an interruption
// ends the program at once (see Interrupted). Returns null on failure.
PlatformFile* FileCreateTemp(const char* beside, bool executable, char* name,
                             uint32_t size);

// Moves the closed file `from` to the name `to`, replacing what is there. A
// link under `to` is replaced, not followed, and the other names of a file
// with several keep their contents. Returns false on failure; `to` then
// holds what it held (on DOS, which deletes `to` before renaming, `to` may
// be missing).
bool FileReplace(const char* from, const char* to);

// Gives the file `target` the permission bits of the file `source` (links
// followed). Returns false on failure or where the system keeps none.
bool FileCopyMode(const char* source, const char* target);

// Tells whether the user may replace `path` with a new file: a file there
// (links followed) is writable, and so is the folder that holds the name.
bool FileWritable(const char* path);

// Tells whether `path` names a regular file (links followed).
bool FileIsRegular(const char* path);

// The identity of a file, the same under every name and link of one file.
struct FileId {
  uint32_t raw[4];
};

// Stores the identity of the file `path` (links followed). Returns false
// when nothing is there.
bool FileIdentity(const char* path, FileId* id);

inline bool SameFileId(const FileId& a, const FileId& b) {
  return a.raw[0] == b.raw[0] && a.raw[1] == b.raw[1] && a.raw[2] == b.raw[2] &&
         a.raw[3] == b.raw[3];
}

// --- Interruptions ------------------------------------------------------------

// Starts catching the user's requests to stop (Ctrl-C and Ctrl-Break on
// DOS; SIGINT, SIGTERM and SIGHUP on POSIX) so that the program can stop
// cleanly; on DOS a critical disk error then fails the call that met it
// instead of asking "Abort, Retry, Fail?".
void InterruptsCatch();

// Returns 0 while no stop has been requested, else the exit code to end
// with: 130 for Ctrl-C, Ctrl-Break or SIGINT, 129 for SIGHUP, 143 for
// SIGTERM. On POSIX a second request ends the program at once, after
// removing every file FileCreateTemp made that is still there.
int Interrupted();

// Starts a search for the ordinary files that match `pattern`, whose last
// component may hold "*" and "?". Returns null when the directory cannot be
// read, when a name in it is too long to reach by path, or when memory runs
// out; a pattern that matches nothing gives a search that yields nothing.
PlatformSearch* SearchOpen(const char* pattern);

// Returns the name (without directory) of the next file found, or null at
// the end. The text stays valid until the next call.
const char* SearchNext(PlatformSearch* search);

// Ends a search and frees it. A null search is ignored.
void SearchClose(PlatformSearch* search);

// Stores the full path of the running program, NUL-terminated, in `buffer`
// of `size` bytes. `argv0` is the first element of the argument vector.
// Returns false when the path cannot be found or does not fit.
bool ProgramPath(const char* argv0, char* buffer, uint32_t size);

// Writes text straight to the user's screen, past any redirection of
// standard output. On POSIX a control character other than CR, LF and TAB
// is shown as "?", so names and comments cannot drive the terminal.
void ConsoleWrite(const char* text, uint32_t length);

// Writes text to standard output, which may be redirected; a "\n" becomes
// the platform's line end. StdoutFlush writes out what is buffered.
void StdoutWrite(const char* text, uint32_t length);
void StdoutFlush();

// Allocates `size` bytes (0 gives a valid block). Returns null on failure.
// MemFree ignores null.
void* MemAlloc(uint32_t size);
void MemFree(void* block);

// Returns the word that names this platform in the programs' banners.
const char* PlatformName();

// Returns true for a character that ends a drive or directory part of a
// path typed by the user ("\" and ":"; on POSIX also "/").
bool IsPathSeparator(char c);
