// The controls of the in-memory platform that tests and fuzz targets build
// the programs against: its files, failures injected on purpose, stop
// requests, and what the programs showed. Host-only; not thread-safe.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace fake {

// The kinds of call a failure can be injected into.
enum Op {
  kRead,     // FileRead, FileReadChar: fewer bytes than asked
  kWrite,    // FileWrite: fewer accepted, or a failed flush and close
  kSeek,     // FileSeek, FileSeekEnd, FileTell
  kOpen,     // FileOpenRead
  kCreate,   // FileCreate, FileCreateTemp
  kReplace,  // FileReplace
  kAlloc,    // MemAlloc
  kOpCount
};

// Returns the name of `op` for messages ("read", "write", ...).
const char* OpName(Op op);

struct FileInfo {
  std::vector<uint8_t> data;
  int64_t accessTime = 0;  // seconds since 1970
  int64_t modifyTime = 0;
  uint32_t mode = 0644;    // permission bits
};

// Empties the file system and clears every failure, counter, stop request
// and output. The program path becomes "PATCH.EXE".
void Reset();

// Creates or replaces the file `path`, with its folders. Paths are found
// without regard to ASCII case and "\" is "/", as on the real platforms.
void PutFile(const std::string& path, const std::vector<uint8_t>& data,
             int64_t time = 0, uint32_t mode = 0644);
// Stores the file `path` in `info`. Returns false when there is none.
bool GetFile(const std::string& path, FileInfo* info);
// Returns the contents of `path`, or "<missing>" as bytes when there is none.
std::vector<uint8_t> Contents(const std::string& path);
bool Exists(const std::string& path);
// Returns every file's path, sorted.
std::vector<std::string> List();
// Returns the bytes every file holds together.
uint64_t DiskUsed();

// Makes a folder exist (with no files) and sets whether names may be added
// to it or removed from it.
void SetFolder(const std::string& folder, bool writable);

// Makes the `nth` call of kind `op` from now on fail (1: the next one);
// with `lasting`, every later one too (a full disk, memory used up). A
// failed read delivers half the bytes it could; after a lasting one, none. With
// a `path`, only calls on that file count: streams opened under that name
// or made by FileCreateTemp beside it, FileReplace onto it.
void FailAt(Op op, uint32_t nth, bool lasting = false,
            const std::string& path = "");
// Makes the next read of `path` that would deliver byte `offset` come up
// short; with `lasting`, every later read of that file too.
void FailReadAt(const std::string& path, uint32_t offset, bool lasting = false);
// Limits the bytes all files may hold together; a write beyond fails as on
// a full disk. Removed by Reset.
void SetDiskSpace(uint64_t bytes);
// Makes a failed write accept its bytes and fail only the stream's flush
// and close, as a buffered stream does when its buffer is written later.
void DeferWriteErrors(bool defer);
// Limits the bytes MemAlloc may hand out at once.
void SetMemoryLimit(uint64_t bytes);
// Makes `path` vanish at the `nth` FileOpenRead of it from now on: it is
// deleted and that open fails, after any existence test has passed.
void VanishOnOpen(const std::string& path, uint32_t nth = 1);
// Makes the file `path` appear holding `data`, as another program would put
// it there, just before the `nth` call of kind `op` from now on runs.
void AppearAt(Op op, uint32_t nth, const std::string& path,
              const std::vector<uint8_t>& data);
// Makes Interrupted() return `code` once `count` more calls of any kind
// above have run (0: at once).
void InterruptAfter(uint32_t count, int code = 130);

// Returns the calls of kind `op` since Reset, of all or on `path`.
uint32_t Calls(Op op);
uint32_t CallsOn(Op op, const std::string& path);
// Returns how often FileExists and FileWritable asked about `path` since
// Reset.
uint32_t Lookups(const std::string& path);
// Returns the bytes that reads of every file have delivered since Reset.
uint64_t BytesRead();
// Returns the calls of every kind since Reset.
uint32_t Operations();
// Returns how many injected failures (and vanishings) have taken effect.
uint32_t Failures();
// Returns the streams, searches and memory blocks not yet closed or freed.
uint32_t OpenFiles();
uint32_t OpenSearches();
uint32_t LiveBlocks();
// Returns true once the program called InterruptsCatch.
bool InterruptsCaught();

// Sets what ProgramPath reports; "" makes it fail.
void SetProgramPath(const std::string& path);
// Return what the program wrote to the screen and to standard output.
const std::string& Console();
const std::string& Stdout();

}  // namespace fake
