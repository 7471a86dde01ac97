// ProgressText: the phase, its steps and an estimate of the time left.
#include "tools/progress_text.h"

std::string ProgressText(const SearchProgress& p, double phaseSeconds, double searchSeconds) {
  std::string text = p.phase;
  if (p.total > 0) text += ", " + std::to_string(p.done) + " of " + std::to_string(p.total);
  double left = -1;
  const char* scope = "";
  if (p.share > 0 && p.share < 1) {
    left = searchSeconds * (1 - p.share) / p.share;
  } else if (p.share < 0 && p.done > 0 && p.done < p.total) {
    left = phaseSeconds / p.done * (p.total - p.done);
    scope = " in this phase";
  }
  // Under a second the estimate says no more than that the end is near:
  // the last steps of a phase often take longer than their share.
  if (left >= 0.5)
    text += ", about " + std::to_string(static_cast<long>(left + 0.5)) + " s left" + scope;
  else if (left >= 0)
    text += std::string(", finishing") + (*scope ? " this phase" : "");
  return text;
}
