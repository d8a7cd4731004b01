// The base of the network and installer-queue sources: files arrive as
// in-progress copies named "<name>.lock". Installers are verified,
// decrypted into their final name and checked against the manifest's
// checksum; manifests keep the suffix until the updater confirms that a run
// completed (CompleteUpdateManifest).
//
// Used by one thread at a time, like every source.
#pragma once

#include <string>

#include "engine/VekFileSource.h"

class CVekFileSourceEncrypted : public CVekFileSource {
 public:
  CVekFileSourceEncrypted() = default;
  ~CVekFileSourceEncrypted() override = default;

  // Renames every "<x>.xmc.lock" of `manifests` to "<x>.xmc" (replacing an
  // existing file); other paths are left alone. Always true.
  bool CompleteUpdateManifest(const CVekStringArray& manifests) override;

 protected:
  // Replaces `manifests` with the "*.xmc" and "*.xmc.lock" files of
  // Destination + TargetManifest, sorted without regard to case. True when
  // there is at least one.
  bool findManifest(CVekStringArray& manifests, CVekUpdateProgressHandler* handler,
                    CVekUpdateProgress* progress) override;
  // Brings "<installer file>.lock" into place: with checksum "NO" it is
  // moved unchanged; when its MD5 differs from the checksum it is taken to
  // be encrypted and decrypted into the installer file (the lock file is
  // then deleted; a failure is reported with message 10006); a lock file
  // that already has the checksum is not accepted. Then the installer file
  // is verified afresh (its MD5 computed, not taken from the checksum file).
  bool checkFile(const CVekInstaller& installer, CVekUpdateProgressHandler* handler,
                 CVekUpdateProgress* progress) override;
  // Decrypts `source` into `target` and gives it the source's times. False
  // when the decryption fails.
  virtual bool decryptFile(const std::string& source, const std::string& target);
};
