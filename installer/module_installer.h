// The installer's working object for one module: its names and texts, the
// user's password, the result of its installation and the progress bar.
#pragma once

#include <stdint.h>

#include "common/module_format.h"
#include "installer/decode_patch.h"
#include "installer/file_copy.h"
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
  // Makes ReadSummary and InstallModule read the module through `open`, a
  // stream of the package named by the path they are given, instead of
  // opening it themselves; the caller keeps it and closes it. Null: they
  // open the package by its path, as they always do where memory is tight
  // (DOS), which cannot keep the stream's buffer.
  void SetPackage(PlatformFile* open) { openPackage = open; }

  // Returns the fixed message of `resultCode`.
  const char* ResultMessage() const;

  // Reads the header and texts of the module for the listing. Returns
  // kResultOk, or kResultCantOpenPackage, kResultInvalidModule (a format
  // word that differs beyond case, or a module cut short),
  // kResultVersionMismatch.
  ResultCode ReadSummary(const char* packagePath);

  // Installs the module. Empty name slots (kNameSlotSize bytes each) take
  // the module's names; when a backup is made the OLD slot receives its
  // name. Returns the result, also stored in `resultCode` on failure.
  ResultCode InstallModule(const char* packagePath, char* oldNameSlot,
                           char* newNameSlot);

  // Where the decoder's progress goes; the constructor sets the bar drawn on
  // the screen.
  ProgressSink progress;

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
  // 1: coded (1.61) modules are read besides 1.60 ones; 0: they are
  // refused with kResultVersionMismatch, as a reader of 1.60 only does.
  int16_t readsCoded;
  ModuleHeader header;  // as read from the module, for the decoder
  PlatformFile* openPackage;  // see SetPackage

 private:
  // Reads the header at `moduleOffset` into `header` and tests its format
  // word (`exactMagic`: with case) and version. Returns kResultOk,
  // kResultInvalidModule (also for a header cut short) or
  // kResultVersionMismatch.
  ResultCode ReadHeader(PlatformFile* package, bool exactMagic);
  // Reads the four texts that follow the header. Returns false when the
  // module ends inside them.
  bool ReadTexts(PlatformFile* package);
  ResultCode Fail(ResultCode code);
  // Returns the stream SetPackage gave, or null.
  PlatformFile* OpenPackage() const {
#ifdef TRZ_SMALL_CODE
    return nullptr;
#else
    return openPackage;
#endif
  }

  // The steps of InstallModule. CheckModule reads and tests the header,
  // the password and the texts, and refuses a header whose NEW file its
  // blocks cannot hold. PrepareOld makes the backup of a file patched in
  // place (or of a file under the NEW name that holds the OLD version), so
  // that `oldNameSlot` names the OLD file, and tests it; a copy `early`
  // made for that backup name is moved there instead. Rebuild writes NEW
  // under a temporary name, reading the bit stream through a second stream
  // of the package, tests it and moves it over `newNameSlot`. Each
  // returns kResultOk or the failure's result.
  ResultCode CheckModule(PlatformFile* package);
  ResultCode PrepareOld(char* oldNameSlot, const char* newNameSlot,
                        uint32_t foundCrc, PendingCopy* early);
  ResultCode Rebuild(const char* packagePath, PlatformFile* package,
                     const char* oldNameSlot, const char* newNameSlot);
};

// Writes text straight to the screen.
void Say(const char* text);
