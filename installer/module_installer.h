// The installer's working object for one module: its names and texts, the
// user's password, the result of its installation and the progress bar.
#pragma once

#include <stdint.h>

#include "common/module_format.h"
#include "platform/platform.h"

// Result of one module's installation; the values never change.
typedef int16_t ResultCode;
enum : ResultCode {
  kResultOk = 0,
  kResultOutOfMemory = 1,  // never produced
  kResultCantOpenPackage = 2,
  kResultInvalidModule = 3,
  kResultVersionMismatch = 4,
  kResultIncorrectOld = 6,
  kResultCantOpenOld = 7,
  kResultCantCreateNew = 8,
  kResultNewCorrupted = 9,
  kResultSameFile = 10,
  kResultAlreadyPatched = 11,
  kResultWrongPassword = 12,
};

// Results of ReadSummary.
enum : int {
  kSummaryRead = 1,
  kSummaryCantOpen = 0,
  kSummaryInvalid = -1,
  kSummaryVersionMismatch = -2,
};

// Size of the OLD and NEW name slots: a 255-character name, room for the
// four characters a backup extension may add, and the terminator.
const uint32_t kNameSlotSize = kMaxName + 4 + 1;

class ModuleInstaller {
 public:
  ModuleInstaller();

  void SetModuleOffset(uint32_t offset) { moduleOffset = offset; }
  void SetAnnounce(int16_t flag) { announce = flag; }
  void SetProgressSteps(int16_t steps) { progressSteps = steps; }
  // Keeps at most the first kMaxPassword characters.
  void SetPassword(const char* text);

  // Returns the fixed message of `resultCode`.
  const char* ResultMessage() const;

  // Reads the header and texts of the module for the listing. Returns
  // kSummaryRead, or kSummaryCantOpen, kSummaryInvalid (a format word that
  // differs beyond case, or a module cut short), kSummaryVersionMismatch.
  int ReadSummary(const char* packagePath);

  // Installs the module. Empty name slots (kNameSlotSize bytes each) take
  // the module's names; when a backup is made the OLD slot receives its
  // name. Returns the result, also stored in `resultCode` on failure.
  ResultCode InstallModule(const char* packagePath, char* oldNameSlot,
                           char* newNameSlot);

  // Rebuilds the NEW file from the OLD file and the patch body that follows
  // the texts in `module`, using `header`. Stops early, leaving the NEW file
  // short, when the body is cut short or malformed, a write fails, or the
  // user asks the program to stop. Returns true when NEW was written whole.
  bool DecodePatch(PlatformFile* oldFile, PlatformFile* newFile,
                   PlatformFile* module);

  virtual void ProgressBegin();
  virtual void ProgressStep();
  virtual void ProgressEnd();

  ResultCode resultCode;
  char oldName[kMaxName + 1];
  char newName[kMaxName + 1];
  char producerText[kMaxProducer + 1];
  char commentText[kMaxComment + 1];
  char password[kMaxPassword + 1];
  int32_t progressSteps;
  uint32_t moduleOffset;
  int16_t announce;
  int16_t hasPassword;
  ModuleHeader header;  // as read from the module, for the decoder

 private:
  // Reads the header at `moduleOffset` into `header` and tests its format
  // word (`exactMagic`: with case) and version. Returns kSummaryRead,
  // kSummaryInvalid (also for a header cut short) or kSummaryVersionMismatch.
  int ReadHeader(PlatformFile* package, bool exactMagic);
  // Reads the four texts that follow the header. Returns false when the
  // module ends inside them.
  bool ReadTexts(PlatformFile* package);
  ResultCode Fail(ResultCode code);

  // The steps of InstallModule. CheckModule reads and tests the header,
  // the password and the texts, and refuses a header whose NEW file its
  // blocks cannot hold. PrepareOld makes the backup of a file patched in
  // place (or of a file under the NEW name that holds the OLD version), so
  // that `oldNameSlot` names the OLD file, and tests it. Rebuild writes NEW
  // under a temporary name, tests it and moves it over `newNameSlot`. Each
  // returns kResultOk or the failure's result.
  ResultCode CheckModule(PlatformFile* package);
  ResultCode PrepareOld(char* oldNameSlot, const char* newNameSlot,
                        uint32_t foundCrc);
  ResultCode Rebuild(PlatformFile* package, const char* oldNameSlot,
                     const char* newNameSlot);
};

// Writes text straight to the screen.
void Say(const char* text);
