// vekupdate encrypt / decrypt
#include <iostream>
#include <memory>
#include <optional>

#include "engine/VekFTPCrypt.h"
#include "engine/VekUpdateUtils.h"
#include "tools/Command.h"

namespace {

// Maps each engine code to a sentence for the error line; any other non-zero code is reported as
// "unknown error".
const char* Reason(int code) {
  switch (code) {
    case CVekFTPCrypt::kSourceEmpty: return "the source path is empty";
    case CVekFTPCrypt::kTargetEmpty: return "the target path is empty";
    case CVekFTPCrypt::kCannotOpen:
      return "the source is not a readable regular file, or no new file can be made beside the target (or it is a folder)";
    case CVekFTPCrypt::kCryptFailed: return "the file is damaged, truncated or not in the encrypted layout";
    default: return "unknown error";
  }
}

// The engine's codes are the tool's exit statuses (see ExitStatus.h).
int ExitStatus(int code) {
  // 0 becomes 0, an empty source 1, an empty target 2 and cannot-open 3. Every other code,
  // including kCryptFailed, becomes 4, matching the footer's table.
  switch (code) {
    case 0: return kExitOk;
    case CVekFTPCrypt::kSourceEmpty: return kExitFailure;
    case CVekFTPCrypt::kTargetEmpty: return kExitUsage;
    case CVekFTPCrypt::kCannotOpen: return kExitUnavailable;
    default: return kExitDamaged;
  }
}

// One declaration serves both commands; the encrypt flag picks the operation and the wording of
// the messages.
CVekCommandRun Declare(bool encrypt, CLI::App& app) {
  struct CPaths {
    std::string src;
    std::optional<std::string> dst;
  };
  auto paths = std::make_shared<CPaths>();
  app.add_option("SRC", paths->src, "the file to read")->required();
  app.add_option("DST", paths->dst, "the file to write (default: SRC, in place)");
  return [encrypt, paths](const std::vector<std::string>& extras) {
    if (RejectExtras(extras, encrypt ? "encrypt" : "decrypt")) return kExitUsage;
    // Without DST, SRC is both source and target, so the file is converted in place.
    const std::string dst = paths->dst.value_or(paths->src);
    // An unusable key file is never replaced by another key.
    CVekFTPCrypt::Key key{}, iv{};
    std::string key_error;
    // Failing to load the key stops the command before any file is opened, with the cannot-open
    // status (exit 3) and the loader's reason.
    if (!CVekFTPCrypt::LoadKeyMaterial(key, iv, key_error)) {
      PrintError(std::string(encrypt ? "encrypt" : "decrypt") + " failed (" +
                 std::to_string(CVekFTPCrypt::kCannotOpen) + "): " + key_error);
      return ExitStatus(CVekFTPCrypt::kCannotOpen);
    }
    // The engine call returns 0 on success, or one of the CVekFTPCrypt codes that Reason and
    // ExitStatus map.
    const int code = encrypt ? CVekUpdateUtils::EncryptFileW(paths->src, dst) : CVekUpdateUtils::DecryptFileW(paths->src, dst);
    if (code != 0) PrintError(std::string(encrypt ? "encrypt" : "decrypt") + " failed (" + std::to_string(code) + "): " + Reason(code));
    return ExitStatus(code);
  };
}

// Shared tail of both commands' help; the exit statuses it lists match ExitStatus.
const char* kKeyHelp =
    "The key and IV come from the key file named by VEK_CRYPT_KEY_FILE, else\n"
    "$VEK_PROGRAMDATA/Varnholt/crypt.key, else /var/lib/Varnholt/crypt.key (lines\n"
    "key=<32 hex> and iv=<32 hex>); only when no file exists there at all, the\n"
    "built-in pair. A key file that exists but cannot be used is an error.\n\n"
    "DST is replaced through a new file beside it: a failed run leaves it as it\n"
    "was, a link at DST is replaced (never followed), a folder is refused. SRC\n"
    "must be a regular file.\n\n"
    "Exit status: 0 done; 1 SRC empty; 2 DST empty (or a usage error);\n"
    "3 the key file cannot be used, SRC cannot be opened or is not a regular\n"
    "file, or DST cannot be replaced; 4 encryption/decryption failed.\n";

// Encrypt and decrypt each get their own opening footer text ahead of the shared key help.
CVekCommandRegistrar encrypt_cmd({"encrypt", "encrypt a file in the system's encrypted layout", [](CLI::App& app) {
                                    app.footer(std::string("Encrypts SRC into DST; with one path the file is encrypted in place\n"
                                                           "(through a temporary file, so an interrupted run leaves it intact).\n\n") +
                                               kKeyHelp);
                                    return Declare(true, app);
                                  }});
CVekCommandRegistrar decrypt_cmd({"decrypt", "decrypt a file in the system's encrypted layout", [](CLI::App& app) {
                                    app.footer(std::string("Decrypts SRC into DST; with one path the file is replaced by its\n"
                                                           "plain text.\n\n") +
                                               kKeyHelp);
                                    return Declare(false, app);
                                  }});

}  // namespace
