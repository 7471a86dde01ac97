// PROBE.EXE: runs one call of the DOS platform layer named on its command
// line and writes what came back to standard output, for the DOS tests.
//   PROBE put TARGET TEXT   TEXT into a temporary file moved over TARGET
//   PROBE leave BESIDE      a temporary file left open as main returns
//   PROBE stat PATH...      per path: exists, regular, writable, identity
//   PROBE break             int 23h and int 24h raised after InterruptsCatch
//   PROBE vectors           the int 23h and int 24h vectors
//   PROBE hold KB           stays resident, leaving DOS only KB kilobytes
#include "common/text.h"
#include "platform/dos/dos_calls.h"
#include "platform/file_guard.h"
#include "platform/platform.h"

namespace {

void Say(const char* text) { StdoutWrite(text, TextLength(text)); }

void SayHex(uint32_t value) {
  char text[10];
  for (int i = 0; i < 8; ++i)
    text[i] = "0123456789ABCDEF"[(value >> (28 - 4 * i)) & 15];
  text[8] = ' ';
  text[9] = 0;
  Say(text);
}

void SayFlag(bool flag) { Say(flag ? "1 " : "0 "); }

// Exit codes: 0 done, 1 no temporary file, 2 the move failed.
int Put(const char* target, const char* text) {
  TempFile temp;
  if (!temp.Create(target, false)) return 1;
  Say(temp.name());
  Say("\n");
  FileWrite(temp.file(), text, TextLength(text));
  return temp.MoveTo(target) ? 0 : 2;
}

int Leave(const char* beside) {
  char name[80];
  PlatformFile* file = FileCreateTemp(beside, false, name, sizeof name);
  if (!file) return 1;
  Say(name);
  Say("\n");
  FileWrite(file, "left", 4);
  return 0;
}

void Stat(const char* path) {
  SayFlag(FileExists(path));
  SayFlag(FileIsRegular(path));
  SayFlag(FileWritable(path));
  FileId id;
  if (FileIdentity(path, &id)) {
    for (uint32_t word : id.raw) SayHex(word);
  } else {
    Say("-");
  }
  Say("\n");
}

bool Ours(uint32_t vector) { return (vector >> 16) == DosOwnSegment(); }

// The critical error handler gets the allowed answers in AH (08h fail,
// 10h retry, 20h ignore) and the error in DI; it answers in AL.
int Break() {
  InterruptsCatch();
  SayFlag(Ours(DosGetVector(0x23)));
  SayFlag(Ours(DosGetVector(0x24)));
  SayHex(Interrupted());
  asm volatile("int $0x23" ::: "memory", "cc");
  SayHex(Interrupted());
  uint16_t ax = 0x3800, di = 0x0002;
  asm volatile("int $0x24" : "+a"(ax), "+D"(di) : : "memory", "cc");
  SayHex(ax & 0xFF);
  Say("\n");
  return Interrupted();
}

// Ends and stays resident with all the memory behind its own 64 KB but
// `kb` KB (less the block header DOS puts there), so that the programs run
// after it find only that much. Int 21h 48h with BX = FFFFh fails and
// reports the largest free block, the one behind the program.
int Hold(const char* kb) {
  uint32_t left = 0;
  for (; *kb >= '0' && *kb <= '9'; ++kb) left = left * 10 + static_cast<uint32_t>(*kb - '0');
  DosRegs r = {0x4800, 0xFFFF, 0, 0, 0, 0};
  DosCall(r);
  uint32_t keep = r.bx > left * 64 ? r.bx - left * 64 : 0;
  DosCallAx(0x3100, 0, 0, static_cast<uint16_t>(0x1000 + keep));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const char* command = argc > 1 ? argv[1] : "";
  if (TextEqualNoCase(command, "put") && argc == 4) return Put(argv[2], argv[3]);
  if (TextEqualNoCase(command, "leave") && argc == 3) return Leave(argv[2]);
  if (TextEqualNoCase(command, "stat")) {
    for (int i = 2; i < argc; ++i) Stat(argv[i]);
    return 0;
  }
  if (TextEqualNoCase(command, "break")) return Break();
  if (TextEqualNoCase(command, "vectors")) {
    SayHex(DosGetVector(0x23));
    SayHex(DosGetVector(0x24));
    Say("\n");
    return 0;
  }
  if (TextEqualNoCase(command, "hold") && argc == 3) return Hold(argv[2]);
  return 100;
}
