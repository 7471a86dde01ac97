// trzdiff -r: one module per file of NEWDIR that differs from its namesake
// in OLDDIR or is new there, written to OUTDIR.
#pragma once

#include <string>

#include "tools/diff_job.h"

// Writes the modules, reporting each on standard output and what cannot be
// expressed (deleted files, new folders, names with a backslash) on
// standard error. `base` holds the shared settings. Returns kDiffOk only
// when every change was written, else kDiffIncomplete or the first error's
// code.
int DiffTrees(const std::string& oldDir, const std::string& newDir,
              const std::string& outDir, const DiffJob& base, bool quiet);
