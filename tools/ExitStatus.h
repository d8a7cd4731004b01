// The exit statuses of vekupdate: one table for every command. Each command's
// help says which of them it uses; the overview (vekupdate --help) prints the
// table below, and the command reference (docs/commands.md) holds the same
// texts (a test compares them code by code). Values are never renumbered:
// scripts test them.
#pragma once

#include <string>

constexpr int kExitOk = 0;           // done
constexpr int kExitFailure = 1;      // failed (missing, or the work failed)
constexpr int kExitUsage = 2;        // usage error, nothing changed
constexpr int kExitUnavailable = 3;  // a file, store or server cannot be used
constexpr int kExitDamaged = 4;      // an encrypted file is damaged
constexpr int kExitLocked = 5;       // config set: the setting is locked

// One exit status and what it means, in plain text (no markup).
struct CVekExitStatusText {
  int code;
  const char* meaning;
};

inline constexpr CVekExitStatusText kExitStatusTexts[] = {
    {kExitOk,
     "done; check, update, cycle --silent: every manifest was read and checked (update: and everything to do was "
     "installed)"},
    {kExitFailure,
     "failed: what the command names does not exist (a file, a key, a value), or the work failed: nothing could be "
     "checked (no distribution path, a path that does not exist, an update server that does not answer, no "
     "manifest, manifests that cannot be fetched into the download folder, read or decrypted with the configured "
     "key, no usable TEMP), some manifests could not be read, a download, verification or installation failed, a "
     "question was declined, a log file was not uploaded (or the distribution takes none), or the installer service "
     "answered with another code than 0"},
    {kExitUsage,
     "usage error (unknown command or option, missing or bad argument, a value outside the allowed ones); nothing "
     "was changed"},
    {kExitUnavailable,
     "a file, the registry store, a language module, the key file or the installer service cannot be opened, read, "
     "written or reached; update, cycle --silent: an installer failed (the aggregated installation exit code); "
     "upload-logs: the update server does not answer (nothing was uploaded)"},
    {kExitDamaged,
     "encrypt, decrypt: the file is damaged, truncated or not in the encrypted layout; manifest stamp --encrypt: "
     "encryption failed; config export: the configuration file cannot be decrypted"},
    {kExitLocked,
     "config set: the administrator locks the setting (the overwrite configuration file, or ConfigurationEnabled=0 "
     "in config.ini); nothing was changed"},
};

// The table as the overview prints it: a heading, then each status with its
// meaning wrapped to 80 columns.
std::string ExitStatusTable();
