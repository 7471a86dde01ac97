// From the command line to the parts every module of a run shares: texts,
// the password, time stamps and the search settings.
#pragma once

#include <string>

#include "tools/diff_job.h"
#include "tools/diff_options.h"

// Fills `job` with what the options give for every module (no paths, no
// names). Reads the comment file and the password. Returns kDiffOk, or
// kDiffUnreadable, kDiffTooLong, kDiffUsage with a message in `error`.
int PrepareJob(const DiffOptions& options, DiffJob* job, std::string* error);

// Returns the last component of a path ("/" separated).
std::string BaseName(const std::string& path);

// Returns `name` with its extension (from the last "." of the last
// component on) replaced by ".TRZ", or ".TRZ" appended when it has none.
std::string ModuleNameFor(const std::string& name);
