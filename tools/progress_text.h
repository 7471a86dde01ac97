// The text of trzdiff's progress line while it searches.
#pragma once

#include <string>

#include "tools/block_search.h"

// Returns what the line says of `p`: the phase, its steps, and the time
// left. That is the whole search's, from `searchSeconds` spent and the share
// of the work done; where the share is not known, the phase's, from
// `phaseSeconds` and its steps; under half a second left it says the end
// is near ("finishing"). No estimate before the first step is done.
std::string ProgressText(const SearchProgress& p, double phaseSeconds, double searchSeconds);
