// The coded stream's models in their first state.
#include "common/coded_model.h"

void InitCodedModel(CodedModel* m) {
  uint32_t probs = static_cast<uint32_t>(
      (reinterpret_cast<uint8_t*>(&m->lastKinds) - reinterpret_cast<uint8_t*>(m)) / sizeof(Prob));
  InitProbs(&m->kind[0][0], probs);
  m->lastKinds = 0;
  m->lastMode = kMergeLiterals;
  m->lastRaw = 0;
  m->flags = 3;
  m->lastLiteral = 0;
  m->flagShift = 0;
}
