// PrepareJob: comment, producer, password (never echoed or kept beyond the
// run), time stamp and search settings.
#include "tools/diff_setup.h"

#include <cstdio>
#include <algorithm>
#include <thread>

#include "common/module_format.h"
#include "tools/host.h"
#include "tools/stop_signals.h"

namespace {

// Reads one line from standard input after `prompt`, without echo when it
// is a terminal. Returns false when nothing could be read.
bool ReadLineQuietly(const char* prompt, bool terminal, std::string* line) {
  if (terminal) {
    fputs(prompt, stderr);
    fflush(stderr);
  }
  line->clear();
  int c = EOF;
  {
    // The inner scope ends the EchoOff object as soon as the line is read, before anything more is
    // printed.
    EchoOff quiet(0);
    while ((c = getchar()) != EOF && c != '\n') line->push_back(static_cast<char>(c));
  }
  // An empty line ended by a newline counts as read, as does text cut off by the end of input;
  // only the end of input with no text fails.
  const bool got = c == '\n' || !line->empty();
  if (terminal) fputs("\n", stderr);
  return got;
}

// Reads the password from standard input; on a terminal it is asked twice,
// since it is not shown. Returns false when nothing could be read, or (with
// `differ` set) when the two differ.
bool ReadPasswordLine(std::string* password, bool* differ) {
  bool terminal = HostIsTerminal(0);
  if (!ReadLineQuietly("Password: ", terminal, password)) return false;
  if (!terminal) return true;
  std::string again;
  if (!ReadLineQuietly("Again: ", terminal, &again)) return false;
  *differ = again != *password;
  std::fill(again.begin(), again.end(), '\0');
  return !*differ;
}

void StripLineEnd(std::string* text) {
  while (!text->empty() && (text->back() == '\n' || text->back() == '\r'))
    text->pop_back();
}

// A password file wins over asking when both are set. With neither, the password stays as the
// caller passed it and only the length check can refuse it.
int ReadPassword(const DiffOptions& o, std::string* password, std::string* error) {
  if (!o.passwordFile.empty()) {
    ByteVector raw;
    if (ReadInput(o.passwordFile, &raw, error) != kDiffOk) return kDiffUnreadable;
    // Only the first line counts. For a file holding "abc\r\nnote", the cut at the newline leaves
    // "abc\r", and StripLineEnd below drops the "\r".
    std::string text(raw.begin(), raw.end());
    *password = text.substr(0, text.find('\n'));
  } else if (o.askPassword) {
    bool differ = false;
    if (!ReadPasswordLine(password, &differ)) {
      *error = differ ? "the passwords differ" : "no password given";
      return kDiffUsage;
    }
  }
  StripLineEnd(password);
  if ((o.askPassword || !o.passwordFile.empty()) && password->empty()) {
    *error = "the password is empty";
    return kDiffUsage;
  }
  if (password->size() > kMaxPassword) {
    *error = "the password is longer than 127 characters";
    return kDiffTooLong;
  }
  return kDiffOk;
}

}  // namespace

// The comment is read and checked before the password, so a refused comment returns before the
// user is asked to type anything. On failure `job` may be partly filled.
int PrepareJob(const DiffOptions& o, DiffJob* job, std::string* error) {
  ModuleRequest& r = job->request;
  r.producer = o.hasProducer ? o.producer : "trzdiff " TRZ_VERSION_TEXT;
  r.comment = o.comment;
  if (o.hasCommentFile) {
    ByteVector raw;
    int code = ReadInput(o.commentFile, &raw, error);
    if (code != kDiffOk) return code;
    r.comment.assign(raw.begin(), raw.end());
    StripLineEnd(&r.comment);
  }
  if (r.comment.find('\0') != std::string::npos) {
    *error = "the comment holds a NUL character";
    return kDiffUsage;
  }
  if (r.comment.size() > kMaxComment) {
    *error = "the comment is longer than 2047 characters";
    return kDiffTooLong;
  }
  int code = ReadPassword(o, &r.password, error);
  if (code != kDiffOk) return code;
  if (o.hasCommentFile) job->textFiles.push_back(o.commentFile);
  if (!o.passwordFile.empty()) job->textFiles.push_back(o.passwordFile);
  r.scramble = o.scramble;
  r.coded = o.coded;
  job->hasTime = o.hasTime;
  // The time is copied even when none was given, and is then 0 by default; job->hasTime tells the
  // two cases apart.
  r.accessTime = r.modifyTime = o.time;
  job->search.blockSize = o.blockSize;
  job->search.best = o.best;
  // hardware_concurrency may return 0 when the count is unknown; the search still gets one thread.
  job->search.threads = std::max(1u, std::thread::hardware_concurrency());
  job->progress = !o.quiet && HostIsTerminal(2);
  return kDiffOk;
}

std::string BaseName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Both separators end a folder part, which is kept in the result. A dot that starts the last
// component begins no extension: "a.b/c" gives "a.b/c.TRZ", ".rc" gives ".rc.TRZ" and "x.tar.gz"
// gives "x.tar.TRZ".
std::string ModuleNameFor(const std::string& name) {
  size_t start = name.find_last_of("/\\");
  start = start == std::string::npos ? 0 : start + 1;
  size_t dot = name.find_last_of('.');
  if (dot == std::string::npos || dot <= start) return name + ".TRZ";
  return name.substr(0, dot) + ".TRZ";
}
