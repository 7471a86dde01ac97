// The fake platform's store of files, its path rules, and the controls that
// tests use to fill it, inject failures and read back what happened.
#include <algorithm>
#include <set>

#include "platform/fake/fake_state.h"

namespace fake {

// The state is built on first use, so other globals may call in during start-up.
State& TheState() {
  static State state;
  return state;
}

// Splits at slashes and joins the parts again without empty ones and ".": "a\.\b//c" becomes
// "a/b/c", and "" and "." both become "". A ".." is kept as an ordinary part.
std::string Normal(const std::string& path) {
  std::string slashed = path;
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  std::string result;
  size_t start = 0;
  bool absolute = !slashed.empty() && slashed[0] == '/';
  while (start <= slashed.size()) {
    size_t end = slashed.find('/', start);
    if (end == std::string::npos) end = slashed.size();
    std::string part = slashed.substr(start, end - start);
    bool last = end == slashed.size();
    if (!part.empty() && part != ".") {
      result += part;
      if (!last) result += '/';
    } else if (last && !result.empty() && result.back() != '/') {
      result += '/';  // a trailing "/" or "/." still names a folder
    }
    start = end + 1;
  }
  return absolute ? "/" + result : result;
}

// Lower-cases ASCII letters only. Files, folders and call counts are all stored under this form.
std::string Key(const std::string& path) {
  std::string key = Normal(path);
  for (char& c : key)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return key;
}

// Keeps the slash, as the folder keys do: "a/b.txt" gives "a/", a bare name gives "". Only "/" is
// looked for, so a path with backslashes must go through Normal first.
std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string LastComponent(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The pointer leads into the store itself and dies with the entry, at the latest on Reset.
Entry* Find(const std::string& path) {
  auto found = TheState().files.find(Key(path));
  return found == TheState().files.end() ? nullptr : &found->second;
}

// The current folder "" and the root need no entry. Others are stored with a closing slash, so
// "a/b" is not found where "a/b/" is.
bool FolderExists(const std::string& folder) {
  std::string key = Key(folder);
  return key.empty() || key == "/" || TheState().folders.count(key) > 0;
}

// The entry is asked first, so that SetFolder can also make "" or "/" read-only; without one those
// two are writable.
bool FolderWritable(const std::string& folder) {
  std::string key = Key(folder);
  auto found = TheState().folders.find(key);
  return found == TheState().folders.end() ? FolderExists(folder)
                                           : found->second;
}

void AddFolders(const std::string& path) {
  std::string key = Key(path);
  // Starting at 1 skips a leading slash: "/a/b/c.txt" adds "/a/" and "/a/b/". An existing entry is
  // left alone, so a read-only folder stays read-only.
  for (size_t slash = key.find('/', 1); slash != std::string::npos;
       slash = key.find('/', slash + 1))
    TheState().folders.emplace(key.substr(0, slash + 1), true);
}

// Names that share a node take up its bytes once.
uint64_t DiskUsed() {
  std::set<const Node*> counted;
  uint64_t used = 0;
  for (const auto& file : TheState().files)
    if (counted.insert(file.second.node.get()).second)
      used += file.second.node->data.size();
  return used;
}

namespace {

// Counts a call and tells whether it fails; `counts` says whether an
// armed fault counts this call down.
bool Count(Op op, const std::string& key, bool counts) {
  State& s = TheState();
  // The file appears before the call's outcome is settled, so the counted call already meets it.
  Appearing& appearing = s.appearing;
  if (appearing.op == op && appearing.countdown > 0 &&
      --appearing.countdown == 0)
    PutFile(appearing.path, appearing.data);
  ++s.calls[op];
  ++s.operations;
  if (!key.empty()) {
    std::vector<uint32_t>& on = s.callsOn[key];
    // A new entry starts empty; this fills it with zeros, and CallsOn can then index it by any
    // operation.
    on.resize(kOpCount);
    ++on[op];
  }
  if (s.interruptArmed && --s.interruptLeft == 0) {
    s.interruptArmed = false;
    s.stopCode = s.interruptCode;
  }
  Fault& fault = s.faults[op];
  bool onFile = fault.path.empty() || fault.path == key;
  // A lasting fault that has gone off ignores `counts`: after FailReadAt trips, reads at other
  // offsets of that file fail too.
  bool fail = fault.firing && onFile;
  counts = counts && onFile;
  // With a countdown of 2 the first matching call passes and the second fails; the third fails
  // only if the fault is lasting. A countdown of 0 is unarmed.
  if (!fail && counts && fault.countdown > 0 && --fault.countdown == 0) {
    fail = true;
    fault.firing = fault.lasting;
  }
  if (fail) {
    ++s.failures;
    ++fault.fired;
  }
  return fail;
}

}  // namespace

// `key` must come from Key, since it is compared with the fault's path as it stands.
bool Tick(Op op, const std::string& key) { return Count(op, key, true); }

bool TickRead(const std::string& key, uint32_t from, uint32_t count) {
  uint32_t at = TheState().faults[kRead].offset;
  // Subtracting avoids overflow in from + count. For offset 100, a read of 8 bytes from 96 covers
  // it (4 < 8), one from 104 does not.
  bool covers = at == UINT32_MAX || (at >= from && at - from < count);
  return Count(kRead, key, covers);
}

const char* OpName(Op op) {
  static const char* const kNames[kOpCount] = {
      "read", "write", "seek", "open", "create", "replace", "alloc"};
  return op < kOpCount ? kNames[op] : "?";
}

void Reset() { TheState() = State(); }

void PutFile(const std::string& path, const std::vector<uint8_t>& data,
             int64_t time, uint32_t mode) {
  State& s = TheState();
  AddFolders(path);
  auto node = std::make_shared<Node>();
  node->data = data;
  node->accessTime = node->modifyTime = time;
  node->mode = mode;
  node->id = s.nextId++;
  // The name gets a new node and id even if it existed; other names sharing the old node keep the
  // old data.
  s.files[Key(path)] = Entry{Normal(path), node};
}

bool GetFile(const std::string& path, FileInfo* info) {
  Entry* entry = Find(path);
  if (!entry) return false;
  info->data = entry->node->data;
  info->accessTime = entry->node->accessTime;
  info->modifyTime = entry->node->modifyTime;
  info->mode = entry->node->mode;
  return true;
}

std::vector<uint8_t> Contents(const std::string& path) {
  Entry* entry = Find(path);
  if (entry) return entry->node->data;
  const std::string missing = "<missing>";
  return std::vector<uint8_t>(missing.begin(), missing.end());
}

bool Exists(const std::string& path) { return Find(path) != nullptr; }

std::vector<std::string> List() {
  std::vector<std::string> names;
  for (const auto& file : TheState().files) names.push_back(file.second.name);
  // The store is keyed in lower case, while this sorts names as written: "B" comes before "a".
  std::sort(names.begin(), names.end());
  return names;
}

void SetFolder(const std::string& folder, bool writable) {
  std::string key = Key(folder);
  // An empty key stays empty, because a slash would turn the current folder into the root.
  if (!key.empty() && key.back() != '/') key += '/';
  AddFolders(key);
  TheState().folders[key] = writable;
}

// Each operation has one fault, so a new call replaces the last. `nth` counts matching calls from
// now on, 1 being the next.
void FailAt(Op op, uint32_t nth, bool lasting, const std::string& path) {
  Fault& fault = TheState().faults[op];
  fault.countdown = nth;
  fault.lasting = lasting;
  fault.firing = false;
  fault.fired = 0;
  fault.path = path.empty() ? std::string() : Key(path);
  fault.offset = UINT32_MAX;
}

void FailReadAt(const std::string& path, uint32_t offset, bool lasting) {
  FailAt(kRead, 1, lasting, path);
  // Must follow FailAt, which clears the offset.
  TheState().faults[kRead].offset = offset;
}

void SetDiskSpace(uint64_t bytes) { TheState().diskSpace = bytes; }
void DeferWriteErrors(bool defer) { TheState().deferWriteErrors = defer; }
void SetMemoryLimit(uint64_t bytes) { TheState().memoryLimit = bytes; }

void VanishOnOpen(const std::string& path, uint32_t nth) {
  TheState().vanish[Key(path)] = nth;
}

void AppearAt(Op op, uint32_t nth, const std::string& path,
              const std::vector<uint8_t>& data) {
  TheState().appearing = {op, nth, path, data};
}

void InterruptAfter(uint32_t count, int code) {
  State& s = TheState();
  s.interruptCode = code;
  s.interruptArmed = count > 0;
  s.interruptLeft = count;
  // A count of 0 requests the stop at once; otherwise the code is set during the operation that
  // brings the count to 0.
  if (count == 0) s.stopCode = code;
}

uint32_t Calls(Op op) { return TheState().calls[op]; }
uint32_t CallsOn(Op op, const std::string& path) {
  auto found = TheState().callsOn.find(Key(path));
  return found == TheState().callsOn.end() ? 0 : found->second[op];
}
uint32_t Lookups(const std::string& path) {
  auto found = TheState().lookups.find(Key(path));
  return found == TheState().lookups.end() ? 0 : found->second;
}
uint64_t BytesRead() { return TheState().bytesRead; }
uint32_t Operations() { return TheState().operations; }
uint32_t Failures() { return TheState().failures; }
uint32_t OpenFiles() { return TheState().openFiles; }
uint32_t OpenSearches() { return TheState().openSearches; }
uint32_t LiveBlocks() {
  return static_cast<uint32_t>(TheState().blocks.size());
}
bool InterruptsCaught() { return TheState().interruptsCaught; }
void SetProgramPath(const std::string& path) { TheState().programPath = path; }
const std::string& Console() { return TheState().console; }
const std::string& Stdout() { return TheState().out; }

}  // namespace fake
