// trzdiff -r --package: the modules of two trees written to a temporary
// folder and packed by the builder's own code into one package.
#pragma once

#include <string>

#include "tools/diff_job.h"

// Diffs the trees as DiffTrees does into a temporary folder beside
// `package`, packs every module written there into `package` for `target`
// (empty: the builder's default; it names each module by its file name),
// and removes the folder, also when a stop signal ends trzdiff on the way;
// `quiet` holds back the builder's lines unless it fails.
// Returns the tree diff's code when it failed or left changes out
// (kDiffIncomplete: the package is written with what could be expressed),
// kDiffUnwritable when the package could not be written, else kDiffOk.
int DiffTreesToPackage(const std::string& oldDir, const std::string& newDir,
                       const std::string& package, const std::string& target,
                       const DiffJob& base, bool quiet);
