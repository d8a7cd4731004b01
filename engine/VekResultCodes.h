// The result and status codes of the engine and its file sources, defined
// once here. Numbered once, never renumbered: front ends map them to their
// own statuses and the application reads some of them from the updater's
// records (the connection status, the sources' status after a declined
// download folder).
#pragma once

#include <cstdint>

// Why a check checked less than every manifest.
enum class CVekCheckFailure : uint8_t {
  kNone = 0,        // every manifest the source delivered was read and checked
  kNoSource = 1,    // the updater has no source or no strategy
  kNoManifest = 2,  // the source delivered no manifest (the text says why)
  kSourceError = 3, // the source ended the check with an error nobody handled
  kUnreadable = 4,  // some or all manifests could not be read; the others were checked
  kStoreError = 5,  // the installed products could not be read: nothing was compared
};

// Results of the updater's operations (CVekUpdater::Update and the records
// it runs, the log upload).
struct CVekUpdateResult {
  static constexpr uint32_t kOk = 0;
  static constexpr uint32_t kDownloadError = 1;
  static constexpr uint32_t kUploadError = 1;
  // Bits of one record's result and of Update's (the smallest of them).
  static constexpr uint32_t kDownloaded = 1;         // the download ran and every file arrived
  static constexpr uint32_t kVerified = 2;           // every affected file verified
  static constexpr uint32_t kInstalled = 4;          // no last installer failed
  static constexpr uint32_t kAllBits = 0xFFFFFFFFu;  // Update of an empty array
};

// A file source's connection status (CVekFileSource::GetConnectionStatus,
// carried in the pass's status record).
struct CVekConnectionStatus {
  static constexpr int kUnknown = -1;
  static constexpr int kConnected = 0;
  static constexpr int kFailed = 4;
};

// Results of one transfer of a network source (fileDownload, fileUpload)
// and the sources' status after the user declined to create the download
// folder.
struct CVekTransferResult {
  static constexpr int kDone = 0;
  static constexpr int kFailed = 1;         // HTTP: the server stayed silent
  static constexpr int kAborted = 2;
  static constexpr int kRefused = 3;        // HTTP: the server answered 420
  static constexpr int kGivenUp = 4;        // more than announced, or the file's deadline passed: not tried again
  static constexpr int kNoLocalFolder = 5;  // FTP: the local folder could not be created
  static constexpr int kDestinationDeclined = 1000;
};
