// The results of the updater's check half (CVekUpdater::CheckManifests) and
// of one whole pass (CVekUpdater::RunPass): what was checked, what was found,
// and why less than every manifest was checked. The cyclic thread and every
// front end (tray application, command-line tool) read the same results, so
// "up to date" is never reported for a check that checked nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/VekModelFwd.h"
#include "engine/VekProductUpdate.h"
#include "engine/VekResultCodes.h"
#include "engine/VekUpdateProgress.h"

// One manifest of a check.
struct CVekManifestCheck {
  std::string strPath;                    // the local manifest file
  CVekUpdateManifest* pManifest = nullptr;  // owned by the CVekCheckResult; never null
  std::string strError;                   // why it could not be read; empty when it was
  CVekProductUpdate lists;                // the strategy's lists (read manifests only)
  bool bUpdateAvailable = false;          // the strategy found something to download or run

  bool IsRead() const { return strError.empty(); }
};

// The check half of a pass. Owns the manifests (freed with their trees on
// destruction, so the lists are valid as long as the result lives).
// Move-only; used by one thread at a time.
class CVekCheckResult {
 public:
  CVekCheckResult() = default;
  ~CVekCheckResult();
  CVekCheckResult(const CVekCheckResult&) = delete;
  CVekCheckResult& operator=(const CVekCheckResult&) = delete;
  CVekCheckResult(CVekCheckResult&& other) noexcept;
  CVekCheckResult& operator=(CVekCheckResult&& other) noexcept;

  // Every manifest path the source delivered, in its order (also those that
  // could not be read; the source completes them after an update).
  std::vector<std::string> arrPaths;
  // One entry per delivered manifest, in the same order, then one per
  // manifest the source found but refused to fetch (unreadable); without
  // those a visitor let go (see CVekManifestVisitor), which are only counted.
  std::vector<CVekManifestCheck> arrManifests;
  size_t nLetGoRead = 0;    // let go by a visitor: read and checked
  size_t nLetGoUnread = 0;  // let go by a visitor: could not be read
  CVekCheckFailure eFailure = CVekCheckFailure::kNone;
  // The cause as a text of the language modules (none with kNone), and as
  // it was rendered when the check ended.
  CVekProgressText failure;
  std::string strFailure;

  // Every count includes the manifests a visitor let go.
  size_t GetReadCount() const;
  size_t GetUnreadableCount() const { return arrManifests.size() + nLetGoRead + nLetGoUnread - GetReadCount(); }
  // True when no manifest was read and checked, for whatever reason: the
  // result must not be taken for "up to date".
  bool NothingChecked() const { return GetReadCount() == 0; }
  // The records with something to do, in manifest order (their installer
  // pointers point into this result's manifests).
  CVekProductUpdateArray GetUpdates() const;
  // Hands the manifests to the caller (CheckForUpdates' ownership rule) and
  // forgets them.
  CVekManifestArray ReleaseManifests();
  // Frees every manifest tree and empties the result.
  void Clear();
  // Frees the manifest tree of one entry and empties its lists.
  static void LetGo(CVekManifestCheck& check);
  // Sets eFailure, failure and its rendering strFailure.
  void SetFailure(CVekCheckFailure why, CVekProgressText text);
};

// Called by the check half for each manifest as soon as the strategy made
// its lists (or it could not be read), in the result's order, on the
// checking thread, before the next manifest is read. True keeps the manifest
// in the result; false lets it go at once: its tree is freed and it leaves
// arrManifests, counted only (nLetGoRead, nLetGoUnread), so a caller that
// only reports the lists keeps one tree, and no record, at a time. A
// registry store error later in the same check voids what was visited
// before (see CVekCheckFailure::kStoreError); the manifests after it come
// with empty lists.
using CVekManifestVisitor = std::function<bool(const CVekManifestCheck& check)>;

// One pass of the cyclic check, as the cyclic thread and the front ends run
// it: check, report, update, complete the manifests, report the status.
struct CVekPassResult {
  CVekCheckFailure eFailure = CVekCheckFailure::kNone;
  CVekProgressText failure;   // the check's cause (none with kNone)
  std::string strFailure;     // it, rendered when the check ended
  size_t nManifests = 0;      // manifests the source delivered
  size_t nChecked = 0;        // of them, read and checked
  size_t nUpdates = 0;        // records with something to do
  uint32_t nUpdateResult = 0xFFFFFFFFu;  // CVekUpdater::Update's bits (all bits: nothing to update)
  bool bCompleted = false;    // the source was asked to complete the manifests (result > 1)

  bool NothingChecked() const { return nChecked == 0; }
  // Checked everything, found nothing to do.
  bool UpToDate() const { return eFailure == CVekCheckFailure::kNone && nUpdates == 0; }
};
