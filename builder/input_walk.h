// The inputs that the builder's file arguments name, one after the other: a
// name is taken as it stands, a pattern yields the files a search finds.
#pragma once

#include "common/text.h"
#include "platform/platform.h"

// One input: a file to look at, a pattern that matched nothing, or a name
// found whose path did not fit the path buffer (`path` then holds the part
// that fit).
struct Input {
  enum Kind { kFile, kNoMatch, kTooLong };
  Kind kind;
  const char* path;
};

// Walks the inputs of `count` arguments in order. A name without "*" or "?"
// in its last component needs no search: it is opened as typed. A pattern
// yields every ordinary file that matches it, each as the pattern's drive
// and directory part followed by the name found.
class InputWalk {
 public:
  InputWalk(char* const* arguments, int count)
      : arguments_(arguments), count_(count), next_(0), search_(nullptr),
        pattern_(nullptr), matched_(false) {}
  ~InputWalk() { SearchClose(search_); }
  InputWalk(const InputWalk&) = delete;
  InputWalk& operator=(const InputWalk&) = delete;

  // Stores the next input in `input`; its path stays valid until the next
  // call. Returns false after the last input.
  bool Next(Input* input) {
    for (;;) {
      if (search_ != nullptr) {
        if (const char* name = SearchNext(search_)) {
          matched_ = true;
          TextCopy(path_, sizeof path_, prefix_);
          bool fits = TextAppend(path_, sizeof path_, name);
          return Found(input, fits ? Input::kFile : Input::kTooLong, path_);
        }
        SearchClose(search_);
        search_ = nullptr;
        if (!matched_) return Found(input, Input::kNoMatch, pattern_);
      }
      if (next_ == count_) return false;
      const char* argument = arguments_[next_++];
      if (!HasWildcard(argument)) return Found(input, Input::kFile, argument);
      pattern_ = argument;
      matched_ = false;
      PathPrefix(argument);
      search_ = SearchOpen(argument);
      if (search_ == nullptr) return Found(input, Input::kNoMatch, pattern_);
    }
  }

 private:
  static bool Found(Input* input, Input::Kind kind, const char* path) {
    input->kind = kind;
    input->path = path;
    return true;
  }

  // Tells whether the last component of `argument` holds "*" or "?".
  static bool HasWildcard(const char* argument) {
    bool wildcard = false;
    for (const char* c = argument; *c != 0; ++c) {
      if (IsPathSeparator(*c)) wildcard = false;
      if (*c == '*' || *c == '?') wildcard = true;
    }
    return wildcard;
  }

  // Keeps the argument up to and including its last path separator.
  void PathPrefix(const char* argument) {
    TextCopy(prefix_, sizeof prefix_, argument);
    uint32_t n = TextLength(prefix_);
    while (n > 0 && !IsPathSeparator(prefix_[n - 1])) prefix_[--n] = 0;
  }

  char* const* arguments_;
  int count_;
  int next_;
  PlatformSearch* search_;
  const char* pattern_;
  bool matched_;
  char prefix_[kPathBufferSize];
  char path_[kPathBufferSize];
};
