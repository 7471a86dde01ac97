// The coded stream's models in their first state.
#include "common/coded_model.h"

#include <stddef.h>

void InitCodedModel(CodedModel* m) {
  // The probabilities are the fields before lastKinds.
  InitProbs(&m->kind[0][0], offsetof(CodedModel, lastKinds) / sizeof(Prob));
  m->lastKinds = 0;
  m->lastMode = kMergeLiterals;
  m->lastRaw = 0;
  m->flags = 0xFF;
  m->flagRun = 8;
  m->lastLiteral = 0;
  m->lastDifference = 0;
  m->flagShift = kMinFlagShift;
}
