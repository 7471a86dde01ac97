// One module from one OLD and one NEW file: read and check the inputs,
// choose the blocks, then write the module and verify it before keeping it.
#pragma once

#include <string>
#include <vector>

#include "tools/block_search.h"
#include "tools/module_file.h"

struct DiffJob {
  std::string oldPath, newPath, modulePath;
  ModuleRequest request;  // times are filled from NEW unless `hasTime`
  bool hasTime = false;
  SearchSettings search;
  bool progress = false;  // show progress on standard error
  std::vector<std::string> textFiles;  // the comment's and password's files
};

struct DiffPlan {
  ByteVector newData;
  ByteVector module;
  uint32_t blockSize = 0;
};

// Reads the inputs and encodes the module into `plan`. Returns kDiffOk, or
// kDiffUnreadable, kDiffTooLarge, kDiffTooLong with a message in `error`.
int PlanModule(const DiffJob& job, DiffPlan* plan, std::string* error);

// Tells whether the module may be written to job.modulePath: it must not
// be OLD, NEW or a text file (see CheckModuleOutput). Returns kDiffOk, or
// kDiffUnwritable and `error`.
int CheckModulePath(const DiffJob& job, std::string* error);

// Writes the planned module under a temporary name beside its own, decodes
// it against the OLD file and moves it over its name only when it rebuilds
// NEW exactly. Returns kDiffOk, or kDiffUnwritable (also for a refused
// path), kDiffMismatch with a message in `error`; on failure nothing is
// left behind and what the name held is untouched.
int CommitModule(const DiffJob& job, const DiffPlan& plan, std::string* error);

// Reads a whole file. Returns kDiffOk, kDiffUnreadable or kDiffTooLarge.
int ReadInput(const std::string& path, ByteVector* data, std::string* error);
