// The platform interface over the fake platform's in-memory files and
// streams, with the failures the tests inject (see fake_control.h). Names
// are found without regard to ASCII case, as the POSIX layer finds them.
#include "platform/platform.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <new>

#include "common/crc32.h"
#include "platform/fake/fake_state.h"

using fake::Entry;
using fake::Node;
using fake::TheState;
using fake::Tick;

// Files live in the shared state as named entries that point to nodes holding the bytes, and a
// stream holds its own share of the node it was opened on. Deleting or replacing a name therefore
// leaves open streams reading the old bytes. Calls that can be made to fail first report
// themselves to Tick or TickRead under the stream's or path's key, then do their work on the node.
// A failed write marks the stream for the rest of its life, and flush, close and the checksum
// query answer from that mark.
struct PlatformFile {
  std::shared_ptr<Node> node;
  std::string key;  // the name it was opened under, for injected failures
  uint32_t position = 0;
  bool writing = false;
  bool failed = false;  // a write failed: flush and close report it
  bool summing = false;
  uint32_t sum = 0;     // the CRC-32 of the bytes stored since FileSumWrites
};

namespace {

// A file created now gets this time; the tests' times differ from it.
const int64_t kNow = 1700000000;

// The caller owns the stream until FileClose, which lowers the count raised here.
PlatformFile* OpenStream(const std::shared_ptr<Node>& node,
                         const std::string& path, bool writing) {
  PlatformFile* file = new PlatformFile;
  file->node = node;
  file->key = fake::Key(path);
  file->writing = writing;
  ++TheState().openFiles;
  return file;
}

// Creates `path` or empties the file there. Returns null where a real
// system would refuse.
PlatformFile* CreateAt(const std::string& path, bool executable, bool fresh) {
  fake::State& s = TheState();
  std::string folder = fake::FolderOf(fake::Normal(path));
  Entry* entry = fake::Find(path);
  // With `fresh` any existing file is a refusal. Otherwise only one without a write bit is, such
  // as mode 0444, where 0444 & 0222 is 0.
  if (entry && (fresh || (entry->node->mode & 0222) == 0)) return nullptr;
  if (!entry) {
    // The folder matters only when a name is added; an existing file is emptied in place even if
    // its folder is read-only.
    if (!fake::FolderWritable(folder)) return nullptr;
    auto node = std::make_shared<Node>();
    node->mode = executable ? 0755 : 0644;
    node->accessTime = node->modifyTime = kNow;
    node->id = s.nextId++;
    s.files[fake::Key(path)] = Entry{fake::Normal(path), node};
    return OpenStream(node, path, true);
  }
  // The node is kept, so its id and mode stay and streams already open on it see the file shrink.
  entry->node->data.clear();
  entry->node->modifyTime = kNow;
  // Gives execute permission to whoever may read: for 0640, 0440 >> 2 is 0110, which makes 0750.
  if (executable) entry->node->mode |= (entry->node->mode & 0444) >> 2;
  return OpenStream(entry->node, path, true);
}

uint32_t ReadBytes(PlatformFile* file, uint8_t* buffer, uint32_t count) {
  // Counted before the end of the file is tested, so a read that finds nothing is a call too.
  bool fail = fake::TickRead(file->key, file->position, count);
  const std::vector<uint8_t>& data = file->node->data;
  // FileSeek can put the position past the end; without this test the subtraction below would
  // wrap.
  if (file->writing || file->position >= data.size()) return 0;
  uint32_t left = static_cast<uint32_t>(data.size() - file->position);
  // A failure halves this amount, so 10 becomes 5 and a single byte becomes 0, which FileReadChar
  // returns as -1.
  uint32_t got = std::min(count, left);
  // The first failure delivers half; the reads after a lasting one, none.
  if (fail) got = TheState().faults[fake::kRead].fired > 1 ? 0 : got / 2;
  memcpy(buffer, data.data() + file->position, got);
  file->position += got;
  TheState().bytesRead += got;
  return got;
}

// Splits the seconds into low and high halves; StampSeconds joins them again, so times before 1970
// survive the round trip.
FileStamp MakeStamp(int64_t seconds) {
  uint64_t bits = static_cast<uint64_t>(seconds);
  FileStamp stamp;
  stamp.raw[0] = static_cast<uint32_t>(bits);
  stamp.raw[1] = static_cast<uint32_t>(bits >> 32);
  stamp.raw[2] = 0;
  return stamp;
}

int64_t StampSeconds(const FileStamp& stamp) {
  return static_cast<int64_t>((static_cast<uint64_t>(stamp.raw[1]) << 32) |
                              stamp.raw[0]);
}

}  // namespace

PlatformFile* FileOpenRead(const char* path) {
  fake::State& s = TheState();
  bool fail = Tick(fake::kOpen, fake::Key(path));
  auto vanish = s.vanish.find(fake::Key(path));
  // The count drops only while above zero, so the file is erased once, at the open that takes it
  // from 1 to 0. A file put there again later opens normally.
  if (vanish != s.vanish.end() && vanish->second > 0 && --vanish->second == 0) {
    s.files.erase(fake::Key(path));
    ++s.failures;
    return nullptr;
  }
  Entry* entry = fake::Find(path);
  if (fail || !entry) return nullptr;
  return OpenStream(entry->node, path, false);
}

PlatformFile* FileCreate(const char* path, bool executable) {
  if (Tick(fake::kCreate, fake::Key(path))) return nullptr;
  return CreateAt(path, executable, false);
}

uint32_t FileRead(PlatformFile* file, void* buffer, uint32_t count) {
  // An empty request returns before it is counted and cannot use up an armed failure.
  if (count == 0) return 0;
  return ReadBytes(file, static_cast<uint8_t*>(buffer), count);
}

int FileReadChar(PlatformFile* file) {
  uint8_t c;
  return ReadBytes(file, &c, 1) == 1 ? c : -1;
}

uint32_t FileWrite(PlatformFile* file, const void* data, uint32_t count) {
  if (count == 0) return 0;
  fake::State& s = TheState();
  bool fail = Tick(fake::kWrite, file->key);
  // A write to a reading stream is counted but stores nothing, and does not mark the stream as
  // failed.
  if (!file->writing) return 0;
  std::vector<uint8_t>& bytes = file->node->data;
  uint64_t end = static_cast<uint64_t>(file->position) + count;
  // Only bytes past the present end need disk space, so overwriting works on a full disk.
  uint64_t growth = end > bytes.size() ? end - bytes.size() : 0;
  uint64_t used = fake::DiskUsed();
  uint64_t room = s.diskSpace > used ? s.diskSpace - used : 0;
  uint32_t stored = count;
  if (fail) {
    stored = count / 2;
  } else if (growth > room) {
    ++s.failures;
    fail = true;
    // Keeps what still fits: appending 6 bytes with room for 2 gives 6 - (6 - 2) = 2.
    stored = static_cast<uint32_t>(count - (growth - room));
  }
  // After a seek past the end, the resize fills the gap with zeros.
  if (file->position + stored > bytes.size())
    bytes.resize(file->position + stored);
  if (stored > 0) memcpy(bytes.data() + file->position, data, stored);
  // Only stored bytes enter the sum, in the order they were written, wherever seeks have put them.
  if (file->summing)
    file->sum = Crc32Buffer(static_cast<const uint8_t*>(data), stored, file->sum);
  file->position += stored;
  if (!fail) return count;
  file->failed = true;
  // When errors are deferred the caller is told all went well, and learns of the loss only from
  // flush or close.
  return s.deferWriteErrors ? count : stored;
}

// Reads and writes in pieces of at most 64 KiB, as the real platforms do
// (a count may stand for gigabytes OLD does not hold), so that each read
// and write can fail as it would on its own.
uint32_t FileCopyBytes(PlatformFile* from, PlatformFile* to, uint32_t count) {
  std::vector<uint8_t> buffer(count < 65536 ? count : 65536);
  uint32_t copied = 0;
  while (copied < count) {
    // The last piece is the remainder: 150000 bytes go as 65536, 65536 and 18928.
    uint32_t piece = count - copied < buffer.size() ? count - copied
                                                   : static_cast<uint32_t>(buffer.size());
    uint32_t got = FileRead(from, buffer.data(), piece);
    if (got == 0) break;
    uint32_t put = FileWrite(to, buffer.data(), got);
    copied += put < got ? put : got;
    // A short read still has its bytes written before the loop stops. The caller recognises
    // failure by a result below `count`, but a deferred write error does not lower it.
    if (put < got || got < piece) break;
  }
  return copied;
}

void FileSumWrites(PlatformFile* file) {
  // A reading stream stays unsummed, so FileWrittenCrc refuses it.
  file->summing = file->writing;
  file->sum = 0;
}

bool FileWrittenCrc(PlatformFile* file, uint32_t* crc) {
  // After a failed write the sum covers only part of what was sent, so none is given and `crc` is
  // left alone.
  if (!file->summing || file->failed) return false;
  *crc = file->sum;
  return true;
}

bool FileSeek(PlatformFile* file, uint32_t position) {
  if (Tick(fake::kSeek, file->key)) return false;
  // The position is not checked against the size.
  file->position = position;
  return true;
}

bool FileSeekEnd(PlatformFile* file, uint32_t back) {
  // Tick comes first so that the call counts even when `back` exceeds the size; the position then
  // stays put.
  if (Tick(fake::kSeek, file->key) || file->node->data.size() < back)
    return false;
  file->position = static_cast<uint32_t>(file->node->data.size() - back);
  return true;
}

bool FileTell(PlatformFile* file, uint32_t* position) {
  if (Tick(fake::kSeek, file->key)) return false;
  *position = file->position;
  return true;
}

bool FileFlush(PlatformFile* file) { return !file->failed; }

bool FileClose(PlatformFile* file) {
  if (!file) return true;
  bool ok = !file->failed;
  --TheState().openFiles;
  // The stream is gone even when the result is false, so it must not be closed again.
  delete file;
  return ok;
}

bool FileModifyTime(PlatformFile* file, FileStamp* stamp) {
  *stamp = MakeStamp(file->node->modifyTime);
  return true;
}

bool FileSetTimes(const char* path, const FileStamp& access,
                  const FileStamp& modify) {
  Entry* entry = fake::Find(path);
  if (!entry) return false;
  entry->node->accessTime = StampSeconds(access);
  entry->node->modifyTime = StampSeconds(modify);
  return true;
}

FileStamp StampFromUnixTime(int32_t seconds) { return MakeStamp(seconds); }

bool FileDelete(const char* path) {
  std::string normal = fake::Normal(path);
  // As on POSIX systems, deleting asks about the folder and not about the file's own mode.
  if (!fake::Find(path) || !fake::FolderWritable(fake::FolderOf(normal)))
    return false;
  TheState().files.erase(fake::Key(path));
  return true;
}

bool FileExists(const char* path) {
  std::string key = fake::Key(path);
  ++TheState().lookups[key];
  if (fake::Find(path)) return true;
  // Folder keys end in "/", so one is added where needed; the empty key is ruled out first because
  // back() needs a character.
  return !key.empty() && fake::FolderExists(key.back() == '/' ? key : key + "/");
}

PlatformFile* FileCreateTemp(const char* beside, bool executable, char* name,
                             uint32_t size) {
  if (Tick(fake::kCreate, fake::Key(beside))) return nullptr;
  std::string folder = fake::FolderOf(fake::Normal(beside));
  if (!fake::FolderExists(folder)) return nullptr;
  std::string path;
  // Serials already in use are skipped. Beside "dir/x" the first name tried after Reset is
  // "dir/~TRZ0001.TMP".
  do {
    std::string serial = std::to_string(++TheState().tempSerial);
    serial.insert(0, serial.size() < 4 ? 4 - serial.size() : 0, '0');
    path = folder + "~TRZ" + serial + ".TMP";
  } while (fake::Find(path));
  // Checked before the file is created, so a buffer too small for the name and its final zero
  // leaves no file behind.
  if (path.size() + 1 > size) return nullptr;
  PlatformFile* file = CreateAt(path, executable, true);
  if (!file) return nullptr;
  memcpy(name, path.c_str(), path.size() + 1);
  file->key = fake::Key(beside);  // its calls count as calls on `beside`
  return file;
}

bool FileReplace(const char* from, const char* to) {
  if (Tick(fake::kReplace, fake::Key(to))) return false;
  Entry* source = fake::Find(from);
  std::string target = fake::Normal(to);
  if (!source || !fake::FolderWritable(fake::FolderOf(fake::Normal(from))) ||
      !fake::FolderWritable(fake::FolderOf(target)))
    return false;
  if (fake::Key(from) == fake::Key(to)) return true;
  // Copied because erasing the old name below destroys the entry `source` points to.
  Entry moved = *source;
  Entry* old = fake::Find(to);
  // An existing target keeps its spelling, while the node, with its id, mode and times, comes from
  // the source.
  moved.name = old ? old->name : target;
  TheState().files.erase(fake::Key(from));
  TheState().files[fake::Key(to)] = moved;
  return true;
}

bool FileCopyMode(const char* source, const char* target) {
  Entry* from = fake::Find(source);
  Entry* to = fake::Find(target);
  if (!from || !to) return false;
  to->node->mode = from->node->mode;
  return true;
}

bool FileWritable(const char* path) {
  ++TheState().lookups[fake::Key(path)];
  Entry* entry = fake::Find(path);
  // A missing file passes this test, and the folder alone then decides.
  if (entry && (entry->node->mode & 0222) == 0) return false;
  return fake::FolderWritable(fake::FolderOf(fake::Normal(path)));
}

bool FileIsRegular(const char* path) { return fake::Find(path) != nullptr; }

bool FileIdentity(const char* path, FileId* id) {
  Entry* entry = fake::Find(path);
  if (!entry) return false;
  id->raw[0] = entry->node->id;
  id->raw[1] = id->raw[2] = 0;
  id->raw[3] = 0xFA4Eu;
  return true;
}
