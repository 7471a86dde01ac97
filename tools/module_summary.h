// The line trzdiff prints after writing a module: the names it stores and
// what a package will do with them.
#pragma once

#include <string>

// Returns the line (without a newline) for a module storing `oldName` and
// `newName`; `identical` tells that OLD and NEW hold the same bytes.
std::string ModuleSummary(const std::string& oldName, const std::string& newName,
                          bool identical);
