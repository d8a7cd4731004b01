// vekupdate encrypt / decrypt
#include <iostream>

#include "engine/VekFTPCrypt.h"
#include "engine/VekUpdateUtils.h"
#include "tools/Command.h"

namespace {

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

int Run(bool encrypt, const std::vector<std::string>& argv) {
  CVekArgs args;
  std::string error;
  if (!args.Parse(argv, {}, {}, error) || args.Positional().empty() || args.Positional().size() > 2) {
    PrintError(error.empty() ? std::string("expected SRC [DST] (see --help)") : error);
    return 2;
  }
  const std::string src = args.Positional()[0];
  const std::string dst = args.Positional().size() == 2 ? args.Positional()[1] : src;
  // An unusable key file is never replaced by another key.
  CVekFTPCrypt::Key key{}, iv{};
  std::string key_error;
  if (!CVekFTPCrypt::LoadKeyMaterial(key, iv, key_error)) {
    PrintError(std::string(encrypt ? "encrypt" : "decrypt") + " failed (" + std::to_string(CVekFTPCrypt::kCannotOpen) +
               "): " + key_error);
    return CVekFTPCrypt::kCannotOpen;
  }
  const int code = encrypt ? CVekUpdateUtils::EncryptFileW(src, dst) : CVekUpdateUtils::DecryptFileW(src, dst);
  if (code != 0) PrintError(std::string(encrypt ? "encrypt" : "decrypt") + " failed (" + std::to_string(code) + "): " + Reason(code));
  return code;
}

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

CVekCommandRegistrar encrypt_cmd({"encrypt", "encrypt a file in the system's encrypted layout",
                                  std::string("Usage: vekupdate encrypt SRC [DST]\n\n"
                                              "Encrypts SRC into DST; with one path the file is encrypted in place\n"
                                              "(through a temporary file, so an interrupted run leaves it intact).\n\n") +
                                      kKeyHelp,
                                  [](const auto& a) { return Run(true, a); }});
CVekCommandRegistrar decrypt_cmd({"decrypt", "decrypt a file in the system's encrypted layout",
                                  std::string("Usage: vekupdate decrypt SRC [DST]\n\n"
                                              "Decrypts SRC into DST; with one path the file is replaced by its\n"
                                              "plain text.\n\n") +
                                      kKeyHelp,
                                  [](const auto& a) { return Run(false, a); }});

}  // namespace
