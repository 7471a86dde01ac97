// The command line of trzdiff: its options, operands and exit codes.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

enum DiffExit : int {
  kDiffOk = 0,
  kDiffUsage = 1,        // unknown option, bad value, wrong operands
  kDiffUnreadable = 2,   // an input file or folder cannot be read
  kDiffTooLarge = 3,     // an input of 4 GiB or more
  kDiffTooLong = 4,      // a name, producer text, comment or password too long
  kDiffUnwritable = 5,   // the module cannot be written, or may not: the
                         // output is an input or no regular file, or
                         // OUTDIR is or lies in an input folder
  kDiffMismatch = 6,     // the written module did not rebuild NEW
  kDiffIncomplete = 7,   // -r: some changes could not be expressed
  kDiffNoMemory = 8,     // out of memory
};

struct DiffOptions {
  bool recursive = false;
  bool help = false;
  bool version = false;
  bool quiet = false;
  bool best = false;
  bool scramble = false;
  bool coded = false;  // --format=1.61
  bool askPassword = false;
  bool hasOldName = false, hasNewName = false, hasComment = false,
       hasCommentFile = false, hasProducer = false, hasTime = false;
  std::string oldName, newName, comment, commentFile, producer, passwordFile;
  uint32_t blockSize = 0;  // 0: auto
  int32_t time = 0;
  std::vector<std::string> operands;
  std::string package, target;  // -r --package=FILE [--target=NAME]
};

// Fills `options` from the arguments. Returns false, with the reason in
// `error`, on an unknown option, a bad value or a wrong number of operands.
bool ParseDiffOptions(int argc, char** argv, DiffOptions* options,
                      std::string* error);

// Returns the text --help prints.
const char* DiffUsage();
