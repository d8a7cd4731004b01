// The exit statuses of vekupdate: one table for every command. Each command's
// help says which of them it uses; the overview (vekupdate --help) and the
// README print the table. Values are never renumbered: scripts test them.
#pragma once

#include <string>

// Done: what was asked was done; for check, update and cycle --silent every
// manifest delivered was read and checked (and, for update, everything to do
// was installed).
constexpr int kExitOk = 0;
// Failed: what the command names does not exist (a file, a key, a value), or
// the work failed: nothing could be checked (no distribution path, a path
// that does not exist, an update server that does not answer, no manifest, manifests that cannot be fetched into the
// download folder, read or decrypted with the configured key, no usable
// temporary folder), some manifests could not be read, a download,
// verification or installation failed, a question was declined, or a log
// file was not uploaded (or the distribution takes none).
constexpr int kExitFailure = 1;
// Usage error: unknown command or option, missing or bad argument, a value
// outside the allowed ones. Nothing was changed.
constexpr int kExitUsage = 2;
// Unavailable: a file, the registry store or a language module cannot be
// opened, read or written; update and cycle --silent: an installer failed
// (the aggregated installation exit code 3); upload-logs: the update server
// does not answer.
constexpr int kExitUnavailable = 3;
// Damaged: encrypt/decrypt found the file damaged, truncated or not in the
// encrypted layout.
constexpr int kExitDamaged = 4;
// Locked: config set was refused, the administrator locks the setting (the
// overwrite configuration file, or config.ini's ConfigurationEnabled=0).
// Nothing was changed.
constexpr int kExitLocked = 5;

// The table as the help texts print it.
std::string ExitStatusTable();
