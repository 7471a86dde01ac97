// Test support: fixtures, scratch folders and child processes.
#include "tests/support.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "common/bytes.h"
#include "common/coded_writer.h"
#include "common/crc32.h"

// Turns fixtures into module bytes, packs them with the real trz2exe and runs the result as a
// child process. A fixture passes through block choice, a measuring and a writing encoder pass,
// and the module writer; its bytes then go to disk, where the packer picks them up by name. Nearly
// everything that starts a program goes through Run, which gathers both output streams and the
// exit code. An encoder or writer error aborts the test program, while a failed pack is recorded
// as a test failure and the test goes on.
extern char** environ;

Bytes ToBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// A linear congruential generator on wrapping 32-bit arithmetic. The byte is taken from bits 16 to
// 23 because the lowest bits of such a generator repeat after very short periods.
Bytes Pattern(size_t size, uint32_t seed) {
  Bytes data(size);
  uint32_t x = seed * 2654435761u + 7;
  for (uint8_t& b : data) {
    x = x * 1103515245u + 12345u;
    b = static_cast<uint8_t>(x >> 16);
  }
  return data;
}

// The size test must come first: with a longer tail the unsigned subtraction would wrap. An empty
// tail matches.
bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

const char kInstallerBanner[] =
    "\r\nTRZ SPU V1.60 - TRZ Self Patch Utility (Linux)\r\n";

// The search starts behind the banner, so it finds the end of the notice line and not the banner's
// own line end. An empty notice line counts as missing. On failure the whole text is returned, so
// the caller's later checks still have something to show.
std::string AfterBanner(const std::string& console) {
  const std::string banner = kInstallerBanner;
  size_t end = console.find("\r\n", banner.size());
  if (console.compare(0, banner.size(), banner) != 0 || end == std::string::npos ||
      end == banner.size()) {
    ADD_FAILURE() << "no banner and notice line in:\n" << console;
    return console;
  }
  return console.substr(end + 2);
}

uint32_t Crc(const Bytes& data) {
  return Crc32Buffer(data.data(), static_cast<uint32_t>(data.size()), 0);
}

// oldPos follows the place in OLD where the next Copy or Merge would read. With blockSize 4, OLD
// "abcdefgh" and NEW "abcdXXXXefgh", the first block is a Copy (oldPos 4), the second a Literal
// that leaves oldPos at 4, and the third a Copy again from 4.
std::vector<PatchBlock> SimpleBlocks(const Bytes& oldData, const Bytes& newData,
                                     uint16_t blockSize) {
  std::vector<PatchBlock> blocks;
  size_t oldPos = 0;
  for (size_t at = 0; at < newData.size(); at += blockSize) {
    // The last block is shorter when NEW is not a multiple of blockSize.
    size_t len = std::min<size_t>(blockSize, newData.size() - at);
    // The bounds test keeps std::equal from reading past the end of OLD.
    auto same = [&](size_t from) {
      return from + len <= oldData.size() &&
             std::equal(newData.begin() + at, newData.begin() + at + len,
                        oldData.begin() + from);
    };
    size_t matches = 0;
    // When the block would run past the end of OLD the loop does not start, and matches stays 0.
    for (size_t i = 0; i < len && oldPos + len <= oldData.size(); ++i)
      matches += oldData[oldPos + i] == newData[at + i];
    if (same(oldPos)) {
      blocks.push_back({kCopy, 0});
      oldPos += len;
    } else if (at <= kMaxSeekPosition && same(at)) {
      // Tried only after a plain Copy fails, and only for offsets up to kMaxSeekPosition. It puts
      // oldPos back in step with NEW after literals have left it behind.
      blocks.push_back({kSeekCopy, static_cast<uint32_t>(at)});
      oldPos = at + len;
    } else if (oldPos + len <= oldData.size() && matches * 8 > len) {
      // Taken when more than an eighth of the bytes agree: in a block of 16, three matches suffice
      // (24 > 16) and two do not (16 > 16 fails).
      blocks.push_back({kMerge, 0});
      oldPos += len;
    } else {
      blocks.push_back({kLiteral, 0});
    }
  }
  return blocks;
}

namespace {

struct Encoded {
  Bytes bits;
  Bytes literals;
  uint32_t blockCount;
};

// Runs the encoder twice with the same input, blocks and key: first into writers with a null
// buffer, to learn the lengths, then into buffers of exactly those sizes. Any change to one pass
// must be made to the other, or the sizes no longer fit.
Encoded Encode(const ModuleFixture& fixture) {
  std::vector<PatchBlock> blocks =
      fixture.blocks.empty() ? SimpleBlocks(fixture.oldData, fixture.newData, fixture.blockSize)
                          : fixture.blocks;
  // Holds pointers into the fixture's vectors, so the fixture must stay unchanged during both
  // passes.
  PatchInput input = {fixture.oldData.data(), static_cast<uint32_t>(fixture.oldData.size()),
                      fixture.newData.data(), static_cast<uint32_t>(fixture.newData.size()),
                      fixture.blockSize};
  uint8_t key = ModuleKeyByte(fixture.password.c_str(), fixture.flags);
  uint32_t count = static_cast<uint32_t>(blocks.size());
  Encoded e;
  e.blockCount = count;
  if (fixture.coded) {
    RangeEncoder measure(nullptr, 0, key);
    ByteWriter measureLiterals(nullptr, 0);
    if (EncodeCodedPatch(input, blocks.data(), count, 0, &measure, &measureLiterals) !=
        kEncodeOk) {
      std::fprintf(stderr, "test module cannot be coded\n");
      std::abort();
    }
    // Finish() supplies the length of the coded stream. The buffers are resized before the real
    // writers are made, since those take the data pointers and a later resize could move the
    // bytes.
    e.bits.resize(measure.Finish());
    e.literals.resize(measureLiterals.length());
    RangeEncoder coder(e.bits.data(), static_cast<uint32_t>(e.bits.size()), key);
    ByteWriter literals(e.literals.data(), static_cast<uint32_t>(e.literals.size()));
    EncodeCodedPatch(input, blocks.data(), count, 0, &coder, &literals);
    coder.Finish();
    return e;
  }
  BitWriter countBits(nullptr, 0, key);
  ByteWriter countLiterals(nullptr, 0);
  EncodeResult r = EncodePatch(input, blocks.data(), count, &countBits, &countLiterals);
  if (r != kEncodeOk) {
    std::fprintf(stderr, "test module cannot be encoded: %d\n", r);
    std::abort();
  }
  e.bits.resize(countBits.Finish());
  e.literals.resize(countLiterals.length());
  BitWriter bits(e.bits.data(), static_cast<uint32_t>(e.bits.size()), key);
  ByteWriter literals(e.literals.data(), static_cast<uint32_t>(e.literals.size()));
  EncodePatch(input, blocks.data(), count, &bits, &literals);
  bits.Finish();
  e.blockCount = count;
  return e;
}

}  // namespace

Bytes EncodeBits(const ModuleFixture& fixture) { return Encode(fixture).bits; }

// The checksums cover the whole OLD and NEW contents, not the encoded streams.
Bytes BuildModule(const ModuleFixture& fixture) {
  Encoded e = Encode(fixture);
  ModuleHeader header;
  InitModuleHeader(&header);
  if (fixture.coded) SetCodedVersion(&header);
  header.oldCrc = Crc(fixture.oldData);
  header.newCrc = Crc(fixture.newData);
  header.accessTime = fixture.accessTime;
  header.modifyTime = fixture.modifyTime;
  header.blockSize = fixture.blockSize;
  header.newFileSize = static_cast<uint32_t>(fixture.newData.size());
  header.blockCount = e.blockCount;
  header.passwordCrc = StringCrc32(fixture.password.c_str());
  header.flags = fixture.flags;
  ModuleTexts texts = {fixture.producer.c_str(), fixture.oldName.c_str(),
                       fixture.newName.c_str(), fixture.comment.c_str()};
  // ModuleLength gives the full size in advance from the texts and stream lengths, and WriteModule
  // receives that size as its limit.
  Bytes module(ModuleLength(texts, static_cast<uint32_t>(e.bits.size()),
                            static_cast<uint32_t>(e.literals.size())));
  EncodeResult r = WriteModule(&header, texts, e.bits.data(),
                               static_cast<uint32_t>(e.bits.size()),
                               e.literals.data(),
                               static_cast<uint32_t>(e.literals.size()),
                               module.data(), static_cast<uint32_t>(module.size()));
  if (r != kEncodeOk) {
    std::fprintf(stderr, "test module cannot be written: %d\n", r);
    std::abort();
  }
  return module;
}

void WriteFile(const std::string& path, const Bytes& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()),
            static_cast<std::streamsize>(data.size()));
}

// A file that cannot be opened yields empty bytes, just like an empty file; Exists tells the two
// apart.
Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// lstat does not follow links, so a dangling symbolic link counts as existing.
bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

int64_t ModifyTime(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_mtime : -1;
}

int64_t AccessTime(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_atime : -1;
}

// utimensat expects the access time first. The nanoseconds are set to zero, which suits the whole
// seconds that ModifyTime and AccessTime return.
void SetTimes(const std::string& path, int64_t access, int64_t modify) {
  struct timespec ts[2] = {{static_cast<time_t>(access), 0},
                           {static_cast<time_t>(modify), 0}};
  utimensat(AT_FDCWD, path.c_str(), ts, 0);
}

// Sorted because readdir promises no order, so tests can compare the result with a fixed list. A
// folder that cannot be opened gives an empty list.
std::vector<std::string> ListFolder(const std::string& path) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(path.c_str())) {
    while (dirent* e = readdir(dir))
      if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, ".."))
        names.push_back(e->d_name);
    closedir(dir);
  }
  std::sort(names.begin(), names.end());
  return names;
}

namespace {

// lstat makes a link to a folder count as a link: it is unlinked, and what it points to is left
// alone.
void RemoveTree(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    // Gives the owner full access again, so that a folder a test made read-only can still be
    // listed and emptied.
    chmod(path.c_str(), 0700);
    for (const std::string& name : ListFolder(path)) RemoveTree(path + "/" + name);
    rmdir(path.c_str());
  } else {
    unlink(path.c_str());
  }
}

}  // namespace

// The signal is ignored before the limit drops, so no write can meet the limit with the old action
// in place. Only the soft limit changes, which lets the destructor raise it again without
// privileges. A child started meanwhile inherits both settings.
FileSizeLimit::FileSizeLimit(uint64_t bytes) {
  struct rlimit limit;
  getrlimit(RLIMIT_FSIZE, &limit);
  savedLimit_ = limit.rlim_cur;
  savedAction_ = signal(SIGXFSZ, SIG_IGN);
  limit.rlim_cur = bytes;
  active_ = setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

// Undoes the steps in reverse: the limit goes up before SIGXFSZ gets its former action back.
FileSizeLimit::~FileSizeLimit() {
  struct rlimit limit;
  getrlimit(RLIMIT_FSIZE, &limit);
  limit.rlim_cur = savedLimit_;
  setrlimit(RLIMIT_FSIZE, &limit);
  signal(SIGXFSZ, savedAction_);
}

ScratchDir::ScratchDir() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/trz_test.XXXXXX";
  // mkdtemp replaces the X characters in place, so it needs a writable buffer with a terminating
  // zero.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back(0);
  if (!mkdtemp(buffer.data())) std::abort();
  path_ = buffer.data();
}

ScratchDir::~ScratchDir() { RemoveTree(path_); }

std::string ScratchDir::operator/(const std::string& name) const {
  return path_ + "/" + name;
}

// Reads both pipes in one loop, because a child that fills one pipe while the parent waits on the
// other would block for good. The loop ends when both pipes reach their end, not when the child
// exits, so a descendant that keeps a pipe open holds it until the deadline.
RunResult Run(const std::vector<std::string>& argv, const std::string& cwd,
              int timeoutSeconds) {
  RunResult result;
  int outPipe[2], errPipe[2];
  // Close-on-exec keeps the original pipe ends out of the started program; the dup2 copies at 1
  // and 2 do not carry the flag.
  if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  // The folder change happens before the program is executed, so a relative argv[0] is looked up
  // from cwd.
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  int spawned = posix_spawn(&pid, args[0], &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // The parent must give up its write ends, or read would never report the end of the output.
  close(outPipe[1]);
  close(errPipe[1]);
  if (spawned != 0) {
    close(outPipe[0]);
    close(errPipe[0]);
    return result;
  }
  struct pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.console};
  int open = 2;
  time_t deadline = time(nullptr) + timeoutSeconds;
  bool killed = false;
  while (open > 0) {
    if (time(nullptr) > deadline) {
      kill(pid, SIGKILL);
      killed = true;
      break;
    }
    // The 200 ms limit brings the loop back to the deadline check even when the child prints
    // nothing.
    if (poll(fds, 2, 200) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      // POLLHUP counts too: a pipe closed with no data left may report only that, and the read
      // returning 0 is what retires the descriptor. poll skips entries whose fd is -1.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char buffer[4096];
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (auto& f : fds)
    if (f.fd >= 0) close(f.fd);
  int status = 0;
  waitpid(pid, &status, 0);
  // A timeout or a death by signal leaves exitCode at its initial -1.
  if (!killed && WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  return result;
}

// TRZ_BIN_DIR takes precedence. Otherwise two path parts are cut from the running test's own path:
// /b/tests/safety_test becomes /b, and the result is /b/trz2exe.
std::string BuiltProgram(const std::string& name) {
  if (const char* dir = std::getenv("TRZ_BIN_DIR")) return std::string(dir) + "/" + name;
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  // readlink adds no terminating zero, so the string is built from the returned length.
  std::string path(self, n > 0 ? static_cast<size_t>(n) : 0);
  path = path.substr(0, path.rfind('/'));
  return path.substr(0, path.rfind('/')) + "/" + name;
}

RunResult Pack(const std::vector<std::string>& modules,
               const std::string& packagePath, const std::string& cwd) {
  std::vector<std::string> argv = {BuiltProgram("trz2exe")};
  argv.insert(argv.end(), modules.begin(), modules.end());
  argv.push_back(packagePath);
  return Run(argv, cwd);
}

PackageFolder::PackageFolder(const std::vector<Bytes>& modules) {
  mkdir((dir_ / "src").c_str(), 0755);
  std::vector<std::string> names;
  for (size_t k = 0; k < modules.size(); ++k) {
    char name[32];
    // Zero-padded numbers, such as src/m007.trz for k = 7. The names are relative because Pack
    // runs inside the scratch folder.
    std::snprintf(name, sizeof name, "src/m%03zu.trz", k);
    WriteFile(dir_ / name, modules[k]);
    names.push_back(name);
  }
  RunResult r = Pack(names, "patch", dir_.path());
  EXPECT_EQ(r.exitCode, 0) << r.out;
}

namespace {

std::vector<Bytes> BuildAll(const std::vector<ModuleFixture>& fixtures) {
  std::vector<Bytes> modules;
  for (const ModuleFixture& fixture : fixtures) modules.push_back(BuildModule(fixture));
  return modules;
}

}  // namespace

PackageFolder::PackageFolder(const std::vector<ModuleFixture>& fixtures)
    : PackageFolder(BuildAll(fixtures)) {}

void PackageFolder::Put(const std::string& name, const Bytes& data) const {
  WriteFile(dir_ / name, data);
}

Bytes PackageFolder::Package() const { return ReadFile(dir_ / "patch"); }

// Rewrites the existing file in place, which keeps its permission bits, so the package stays
// executable.
void PackageFolder::SetPackage(const Bytes& data) const {
  WriteFile(dir_ / "patch", data);
}

// The directory is the last 512 bytes of the package, in little-endian entries of four bytes, so k
// must be below 128. Entry 3, for example, starts 500 bytes before the end. The file must hold at
// least 512 bytes.
uint32_t PackageFolder::Offset(uint32_t k) const {
  Bytes p = Package();
  return LoadLe32(p.data() + p.size() - 512 + 4 * k);
}

void PackageFolder::SetEntry(uint32_t k, uint32_t value) const {
  Bytes p = Package();
  StoreLe32(p.data() + p.size() - 512 + 4 * k, value);
  SetPackage(p);
}

RunResult PackageFolder::RunPackage(const std::vector<std::string>& args,
                                    int timeoutSeconds) const {
  std::vector<std::string> argv = {dir_ / "patch"};
  argv.insert(argv.end(), args.begin(), args.end());
  return Run(argv, dir_.path(), timeoutSeconds);
}

ModuleFixture GameFixture(const std::string& comment) {
  ModuleFixture fixture;
  fixture.oldName = fixture.newName = "GAME.EXE";
  fixture.oldData = Pattern(40000, 1);
  fixture.newData = fixture.oldData;
  // XOR with a nonzero value changes each of the 100 bytes. At the default block size of 16 the
  // run starts on a block edge (20000 / 16 = 1250) and ends inside block 1256.
  for (size_t i = 20000; i < 20100; ++i) fixture.newData[i] ^= 0x5A;
  Bytes tail = Pattern(3000, 2);
  fixture.newData.insert(fixture.newData.end(), tail.begin(), tail.end());
  fixture.comment = comment;
  return fixture;
}

ModuleFixture SmallFixture(const std::string& name, uint8_t seed) {
  ModuleFixture fixture;
  fixture.oldName = fixture.newName = name;
  // The product is cut to eight bits, so the data repeats at least every 256 bytes. With seed 3,
  // byte 100 is 300 - 256 = 44 in OLD and 45 in NEW.
  for (int i = 0; i < 3000; ++i) fixture.oldData.push_back(uint8_t(i * seed));
  fixture.newData = fixture.oldData;
  fixture.newData[100] ^= 1;
  return fixture;
}

// Modules are named relative to dir, which is also the builder's working folder. They are deleted
// only after Run returns, and also when the build failed.
std::string HostPackage(const std::string& dir,
                        const std::vector<ModuleFixture>& fixtures,
                        const std::string& target, const std::string& name) {
  std::vector<std::string> argv = {BuiltProgram("trz2exe")};
  if (!target.empty()) argv.push_back("--target=" + target);
  for (size_t i = 0; i < fixtures.size(); ++i) {
    std::string module = "M" + std::to_string(i) + ".TRZ";
    WriteFile(dir + "/" + module, BuildModule(fixtures[i]));
    argv.push_back(module);
  }
  argv.push_back(name);
  RunResult built = Run(argv, dir);
  EXPECT_EQ(built.exitCode, 0) << built.out;
  for (size_t i = 0; i < fixtures.size(); ++i)
    std::remove((dir + "/M" + std::to_string(i) + ".TRZ").c_str());
  return dir + "/" + name;
}
