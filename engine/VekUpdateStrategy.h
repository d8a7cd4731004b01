// Update strategies: for one manifest, which installers are downloaded and
// which are run. The application creates one strategy and hands it to the
// updater, which sets the download directory and calls it for every manifest
// of a check (on the updater's working thread). List operations fill
// `CVekProductUpdate` records and set the local path of every installer they
// look at (this changes the manifest tree); they never clear a record.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/VekModelFwd.h"

using CVekLanguageArray = std::vector<std::string>;

class CVekUpdateStrategy {
 public:
  CVekUpdateStrategy() = default;
  explicit CVekUpdateStrategy(const std::string& download_directory);
  CVekUpdateStrategy(const CVekUpdateStrategy&) = default;
  CVekUpdateStrategy& operator=(const CVekUpdateStrategy&) = default;
  virtual ~CVekUpdateStrategy() = default;

  // Appends to the lists of `result`; returns whether the manifest
  // contributes an update.
  virtual bool CreateExecutionList(const CVekUpdateManifest& manifest, CVekProductUpdate& result,
                                   const CVekLanguageArray& languages) const = 0;
  virtual bool IsUpdateAvailable(const CVekUpdateManifest& manifest, const CVekLanguageArray& languages) const = 0;
  // Per component, the first installer that can be updated or downgraded,
  // and every installer that can be reinstalled (the quick lists of the
  // installations overview). Always true.
  virtual bool CreateExecutionListQuick(const CVekUpdateManifest& manifest, CVekProductUpdate& result,
                                        const CVekLanguageArray& languages) const = 0;

  void SetDownloadDirectory(const std::string& directory) { m_strDownloadDirectory = directory; }
  const std::string& GetDownloadDirectory() const { return m_strDownloadDirectory; }

  // Why the last list operation could not tell what is installed (the
  // registry store cannot be read); "" when it could. When it is set, that
  // operation returned false and its record must not be used: a product
  // whose state is unknown is never taken for not installed.
  const std::string& GetStoreError() const { return m_strStoreError; }

 protected:
  // The installation state of an installer key (CVekUpdateUtils::IsInstalled);
  // kStoreError records the reason in m_strStoreError.
  int16_t InstalledState(const std::string& installer_key) const;

  // Present in the download folder and verified (recorded in the folder's
  // checksum file with exactly the manifest's checksum, or checksum "NO").
  bool IsDownloadedAlready(CVekInstaller& installer) const;

  // Shared by both strategies.
  bool CreateExecutionListQuickImpl(const CVekUpdateManifest& manifest, CVekProductUpdate& result,
                                    const CVekLanguageArray& languages) const;
  bool IsUpdateAvailableImpl(const CVekUpdateManifest& manifest, const CVekLanguageArray& languages) const;

  // Top-level components in order, each followed by its direct additional
  // components.
  static std::vector<CVekComponent*> VisitedComponents(const CVekUpdateManifest& manifest);
  // Empty language, or equal to a selected language ignoring case.
  static bool PassesLanguageFilter(const CVekInstaller& installer, const CVekLanguageArray& languages);
  // Sets an empty path to download directory + separator + component name;
  // a prerequisite (no component) gets the download directory itself, where
  // the file sources store component-less installers.
  void ApplyDefaultPath(CVekInstaller& installer) const;
  static bool ContainsFilename(const CVekInstallerArray& list, const std::string& filename);
  // A prerequisite of that file name is already handled in `result`: it is
  // to be downloaded or to be run. Each prerequisite is listed once.
  static bool IsPrerequisiteListed(const CVekProductUpdate& result, const std::string& filename);

  std::string m_strDownloadDirectory;
  // Set by InstalledState, cleared at the start of each list operation
  // (the updater's working thread only, like the strategy itself).
  mutable std::string m_strStoreError;
};

// Takes what is missing or outdated according to the uninstall registry.
class CVekFullUpdateStrategy : public CVekUpdateStrategy {
 public:
  using CVekUpdateStrategy::CVekUpdateStrategy;
  ~CVekFullUpdateStrategy() override = default;

  bool CreateExecutionList(const CVekUpdateManifest& manifest, CVekProductUpdate& result,
                           const CVekLanguageArray& languages) const override;
  bool IsUpdateAvailable(const CVekUpdateManifest& manifest, const CVekLanguageArray& languages) const override;
  bool CreateExecutionListQuick(const CVekUpdateManifest& manifest, CVekProductUpdate& result,
                                const CVekLanguageArray& languages) const override;
  // Display names of the installed products of the manifest. Always true.
  virtual bool GetInstalledVersions(const CVekUpdateManifest& manifest, std::vector<std::string>& names) const;
};

// Takes every installer of the manifest: the manifest is the selection.
class CVekPartialUpdateStrategy : public CVekUpdateStrategy {
 public:
  using CVekUpdateStrategy::CVekUpdateStrategy;
  ~CVekPartialUpdateStrategy() override = default;

  bool CreateExecutionList(const CVekUpdateManifest& manifest, CVekProductUpdate& result,
                           const CVekLanguageArray& languages) const override;
  bool IsUpdateAvailable(const CVekUpdateManifest& manifest, const CVekLanguageArray& languages) const override;
  bool CreateExecutionListQuick(const CVekUpdateManifest& manifest, CVekProductUpdate& result,
                                const CVekLanguageArray& languages) const override;
};
