// The coded stream's models in their first state.
#include "common/coded_model.h"

void InitCodedModel(CodedModel* m) {
  InitProbs(&m->kind[0][0], sizeof m->kind / sizeof(Prob));
  InitProbs(m->mode, 2);
  InitProbs(m->flag, 8);
  InitProbs(m->seekSize, sizeof m->seekSize / sizeof(Prob));
  InitProbs(m->seekSign, 1);
  InitProbs(&m->literal[0][0], sizeof m->literal / sizeof(Prob));
  InitProbs(&m->difference[0][0], sizeof m->difference / sizeof(Prob));
  m->lastKind = 0;
  m->lastMode = kMergeLiterals;
  m->flags = 7;
  m->lastLiteral = 0;
}
