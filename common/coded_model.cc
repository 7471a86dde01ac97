// The coded stream's models in their first state, and the flag history's
// classes.
#include "common/coded_model.h"

#include <stddef.h>

void InitCodedModel(CodedModel* m) {
  // The probabilities are the fields before lastKinds.
  InitProbs(&m->kind[0][0], offsetof(CodedModel, lastKinds) / sizeof(Prob));
  m->lastKinds = 0;
  m->lastMode = kMergeLiterals;
  m->lastRaw = 0;
  m->flags = 0xFF;
  m->lastLiteral = 0;
  m->lastDifference = 0;
  m->flagShift = kMinFlagShift;
}

uint32_t HistoryClass(uint8_t flags) {
  uint32_t bit = flags & 1;
  uint32_t run = 0;
  while (run < 8 && ((flags >> run) & 1) == bit) ++run;
  if (bit == 0) return run > 3 ? 8 : 5 + run;
  static const uint8_t kOnes[9] = {0, 0, 1, 2, 3, 3, 4, 4, 5};
  return kOnes[run];
}
