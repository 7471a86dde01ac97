// Outputs that would destroy an input or something that is no file are
// refused before anything is written.
#pragma once

#include <string>
#include <vector>

// Tells whether a module may be written to `output`: nothing is there yet,
// or a regular file that is none of `inputs` under any name or link.
// Returns kDiffOk, or kDiffUnwritable with the reason in `error`.
int CheckModuleOutput(const std::string& output, const std::vector<std::string>& inputs,
                      std::string* error);

// Tells whether the folder `outDir` (which need not exist) lies outside the
// folders `inputs`: neither one of them nor inside one, by the real folders
// and not their spelling. Returns kDiffOk, or kDiffUnwritable and `error`.
int CheckOutputFolder(const std::string& outDir, const std::vector<std::string>& inputs,
                      std::string* error);
