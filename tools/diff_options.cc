// ParseDiffOptions: long options as --name=VALUE or --name VALUE.
#include "tools/diff_options.h"

#include <stdlib.h>

#include <cerrno>
#include <cstring>

namespace {

// Returns true when `arg` is the option `name`, storing its value (after
// "=" or in the next argument) when `value` is non-null. `error` tells of a
// missing value.
bool Match(const char* arg, const char* name, int argc, char** argv, int* i,
           std::string* value, std::string* error) {
  // The name is only compared as a prefix here; the character after it decides. For
  // "--comment-file" tested against "--comment", that character is '-', which is neither '=' nor
  // the end, so the test fails and the order in which the two options are tried does not matter.
  size_t n = strlen(name);
  if (strncmp(arg, name, n) != 0) return false;
  if (!value) return arg[n] == 0;
  // The value may be empty: "--comment=" matches and stores "". This is why the caller keeps a
  // flag such as hasComment instead of testing the text.
  if (arg[n] == '=') {
    *value = arg + n + 1;
    return true;
  }
  if (arg[n] != 0) return false;
  // The next argument is taken as the value whatever it begins with, so "--time -5" works. Moving
  // the caller's index past it keeps the loop from reading the value as an option or operand.
  if (*i + 1 >= argc) {
    *error = std::string("option ") + name + " needs a value";
    // A missing value still counts as a match. Returning false would send the argument down the
    // caller's chain to "unknown option", which would overwrite this message.
    return true;
  }
  *value = argv[++*i];
  return true;
}

// Reads all of `text` as a decimal number from `low` to `high`, both included. `out` is written
// only on success.
bool ParseNumber(const std::string& text, long long low, long long high,
                 long long* out) {
  // strtoll converts nothing in an empty text and leaves `end` at its terminator, so without this
  // test "" would pass as 0 wherever the range holds 0, as it does for --time.
  if (text.empty()) return false;
  char* end = nullptr;
  // strtoll sets errno on overflow but does not clear it on success, so a value left by an earlier
  // call would look like a failure.
  errno = 0;
  long long v = strtoll(text.c_str(), &end, 10);
  // `end` stops at the first character that is not part of the number: "16k" leaves it at 'k' and
  // is refused.
  if (errno != 0 || *end != 0 || v < low || v > high) return false;
  *out = v;
  return true;
}

}  // namespace

// Works in two passes: the loop stores each argument and stops at the first error, then the checks
// below judge the combination, which is known only once everything is read. `error` must be empty
// on entry, since it is both the loop's stop condition and the result. On failure `o` keeps what
// was stored so far. A repeated option that takes a value keeps the last one.
bool ParseDiffOptions(int argc, char** argv, DiffOptions* o, std::string* error) {
  bool operandsOnly = false;
  std::string name;  // --name: OLD and NEW name at once
  bool hasName = false;
  for (int i = 1; i < argc && error->empty(); ++i) {
    const char* a = argv[i];
    std::string v;
    // A lone "-" and an empty argument are operands too. After "--" even "-r" is one.
    if (operandsOnly || a[0] != '-' || a[1] == 0) {
      o->operands.push_back(a);
    } else if (strcmp(a, "--") == 0) {
      operandsOnly = true;
    } else if (strcmp(a, "-r") == 0 || strcmp(a, "--recursive") == 0) {
      o->recursive = true;
    } else if (strcmp(a, "-h") == 0 || strcmp(a, "--help") == 0) {
      o->help = true;
    } else if (strcmp(a, "--version") == 0) {
      o->version = true;
    } else if (strcmp(a, "-q") == 0 || strcmp(a, "--quiet") == 0) {
      o->quiet = true;
    } else if (strcmp(a, "--best") == 0) {
      o->best = true;
    } else if (strcmp(a, "--scramble") == 0) {
      o->scramble = true;
    } else if (strcmp(a, "--password") == 0) {
      // Takes no value: "--password=TEXT" equals none of the names and ends as an unknown option.
      o->askPassword = true;
    } else if (Match(a, "--password-file", argc, argv, &i, &o->passwordFile, error)) {
    } else if (Match(a, "--package", argc, argv, &i, &o->package, error)) {
    } else if (Match(a, "--target", argc, argv, &i, &o->target, error)) {
    } else if (Match(a, "--name", argc, argv, &i, &name, error)) {
      hasName = true;
    } else if (Match(a, "--old-name", argc, argv, &i, &o->oldName, error)) {
      o->hasOldName = true;
    } else if (Match(a, "--new-name", argc, argv, &i, &o->newName, error)) {
      o->hasNewName = true;
    } else if (Match(a, "--comment-file", argc, argv, &i, &o->commentFile, error)) {
      o->hasCommentFile = true;
    } else if (Match(a, "--comment", argc, argv, &i, &o->comment, error)) {
      o->hasComment = true;
    } else if (Match(a, "--producer", argc, argv, &i, &o->producer, error)) {
      o->hasProducer = true;
    } else if (Match(a, "--block-size", argc, argv, &i, &v, error)) {
      long long n = 0;
      // 0 stands for auto and cannot be typed as a number, because the range starts at 1. When the
      // value was missing, `v` is empty and the parse fails as well; the error->empty() test then
      // keeps Match's more exact message.
      if (v == "auto")
        o->blockSize = 0;
      else if (ParseNumber(v, 1, 1024, &n))
        o->blockSize = static_cast<uint32_t>(n);
      else if (error->empty())
        *error = "--block-size takes 1 to 1024 or auto";
    } else if (Match(a, "--format", argc, argv, &i, &v, error)) {
      if (v == "1.60" || v == "1.61")
        o->coded = v == "1.61";
      else if (error->empty())
        *error = "--format takes 1.60 or 1.61";
    } else if (Match(a, "--time", argc, argv, &i, &v, error)) {
      long long n = 0;
      o->hasTime = true;
      // The range is that of int32_t, so the cast below loses nothing: 2147483647 is taken,
      // 2147483648 refused.
      if (ParseNumber(v, INT32_MIN, INT32_MAX, &n))
        o->time = static_cast<int32_t>(n);
      else if (error->empty())
        *error = "--time takes seconds since 1970 (a signed 32-bit number)";
    } else {
      *error = std::string("unknown option ") + a;
    }
  }
  // Help and version need no operands, so they skip the checks below. An error in the loop still
  // wins: "--help --bogus" returns false.
  if (!error->empty() || o->help || o->version) return error->empty();
  // Must come before the copy below, which sets hasOldName and hasNewName itself and would make
  // every --name look like a conflict.
  if (hasName && (o->hasOldName || o->hasNewName)) {
    *error = "give --name or --old-name and --new-name, not both";
    return false;
  }
  // From here on --name is the same as giving both names, so the -r check below refuses it without
  // a test of its own.
  if (hasName) {
    o->oldName = o->newName = name;
    o->hasOldName = o->hasNewName = true;
  }
  // One chain, so only the first conflict found is told. The package tests come before the operand
  // counts because --package changes the count: -r takes two operands with it and three without,
  // while a plain run takes two or three.
  if (o->hasComment && o->hasCommentFile)
    *error = "give --comment or --comment-file, not both";
  else if (!o->passwordFile.empty() && o->askPassword)
    *error = "give --password or --password-file, not both";
  else if (!o->target.empty() && o->package.empty())
    *error = "--target names the system of a --package";
  else if (!o->package.empty() && !o->recursive)
    *error = "--package packs the modules of two trees: give -r OLDDIR NEWDIR";
  else if (!o->package.empty() && o->operands.size() != 2)
    *error = "-r --package=FILE needs OLDDIR NEWDIR";
  else if (o->recursive && o->package.empty() && o->operands.size() != 3)
    *error = "-r needs OLDDIR NEWDIR OUTDIR";
  else if (o->recursive && (o->hasOldName || o->hasNewName))
    *error = "--name, --old-name and --new-name name one file; -r names each by its path";
  else if (!o->recursive && (o->operands.size() < 2 || o->operands.size() > 3))
    *error = "needs OLDFILE NEWFILE [MODULE]";
  return error->empty();
}

// Returns a string literal, which the caller must not free. The limits are written out by hand, so
// a change to the ranges or formats accepted in ParseDiffOptions has to be repeated here.
const char* DiffUsage() {
  return "Usage: trzdiff [options] OLDFILE NEWFILE [MODULE]\n"
         "       trzdiff -r [options] OLDDIR NEWDIR OUTDIR\n"
         "       trzdiff -r [options] OLDDIR NEWDIR --package=FILE [--target=NAME]\n"
         "Writes a patch module that turns OLDFILE into NEWFILE (MODULE defaults to\n"
         "NEWFILE's name with the extension .TRZ), or one module per changed or new\n"
         "file of a tree. Every module is checked by decoding it before success.\n"
         "\n"
         "  -r, --recursive        compare two folders\n"
         "  --package=FILE         with -r and no OUTDIR: pack the modules into the\n"
         "                         package FILE (as trz2exe does) and keep no module\n"
         "  --target=NAME          the package's system (see trz2exe --help)\n"
         "  --name=NAME            OLD and NEW name stored in the module (patch in place)\n"
         "  --old-name=NAME        OLD name stored in the module (default: base name)\n"
         "  --new-name=NAME        NEW name stored in the module (default: base name)\n"
         "  --comment=TEXT         comment shown on installation (at most 2047 chars)\n"
         "  --comment-file=FILE    the comment, read from FILE\n"
         "  --producer=TEXT        producer text (default: trzdiff and its version)\n"
         "  --password-file=FILE   protect with the password on FILE's first line\n"
         "  --password             protect with a password read from the terminal\n"
         "  --scramble             set flag bit 7 (alternative key byte)\n"
         "  --block-size=N|auto    bytes per block, 1 to 1024 (default: auto)\n"
         "  --best                 search more block sizes, wider (slower)\n"
         "  --format=1.60|1.61     module format (default 1.60). 1.61 modules are\n"
         "                         smaller: seeks reach all of OLD and the streams\n"
         "                         are entropy-coded. This project's packages and\n"
         "                         trz2exe read both; programs that read only 1.60\n"
         "                         refuse 1.61 modules as a version mismatch\n"
         "  --time=SECONDS         time stamp for NEW (default: NEWFILE's times)\n"
         "  -q, --quiet            no progress\n"
         "  -h, --help             this text\n"
         "  --version              the version\n"
         "\n"
         "Exit codes: 0 done, 1 usage, 2 unreadable input, 3 input of 4 GiB or more,\n"
         "4 text too long, 5 output not writable or refused (it is an input file\n"
         "or no regular file, or OUTDIR or the package is or lies in OLDDIR or NEWDIR),\n"
         "6 verification failed, 7 (-r) changes that a module cannot express,\n"
         "8 out of memory. SIGINT, SIGTERM and SIGHUP remove the temporary files\n"
         "and end trzdiff by that signal (status 128 + its number in a shell).\n";
}
