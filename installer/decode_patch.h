// The patch decoder: rebuilds a NEW file from its OLD file and a module's
// patch body, reporting its progress through a plain callback.
#pragma once

#include <stdint.h>

#include "common/module_format.h"
#include "platform/platform.h"

enum ProgressEvent { kProgressBegin, kProgressStep, kProgressEnd };

// Receives the decoder's progress: kProgressBegin once, kProgressStep once
// per mark, kProgressEnd once. A null `report` shows nothing.
struct ProgressSink {
  void (*report)(void* context, ProgressEvent event);
  void* context;
};

// The streams of one decoding. `module` and `bits` are two streams of the
// package, one for the literal stream and one for the bit stream; `oldFile`
// is read and `newFile` written from their current positions on.
struct PatchStreams {
  PlatformFile* oldFile;
  PlatformFile* newFile;
  PlatformFile* module;
  PlatformFile* bits;
};

// Rebuilds NEW as `header` (the module's, which starts at `moduleOffset` in
// the package) says, with the bit stream unscrambled by `key`, drawing
// `progressSteps` divisions of the bar. Stops early, leaving NEW short, when
// the body is cut short or malformed, OLD cannot give what a block needs, a
// write fails, or the user asks the program to stop. Returns true when NEW
// was written whole.
bool DecodePatch(const ModuleHeader& header, uint32_t moduleOffset, uint8_t key,
                 int32_t progressSteps, const PatchStreams& streams,
                 const ProgressSink& progress);
