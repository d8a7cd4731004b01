// vekupdate md5
#include <iostream>
#include <memory>

#include "engine/VekFTPChecksum.h"
#include "tools/Command.h"

namespace {

// Declare binds FILE to a shared string so that the run closure it returns, which is called after
// parsing, sees the parsed path. The closure turns CalculateMD5's result code into an exit status:
// kOk prints the digest and gives kExitOk, and kNoFile gives kExitFailure. Every other code, such
// as a file that exists but cannot be read, gives kExitUnavailable.
CVekCommandRun Declare(CLI::App& app) {
  auto path = std::make_shared<std::string>();
  app.add_option("FILE", *path, "the file to hash")->required();
  app.footer("Prints the MD5 digest of FILE as 32 upper-case hexadecimal digits, the\n"
             "form manifests and the \"Checksum.md5\" files of download folders use.\n"
             "The file is streamed, so any size works in constant memory.\n\n"
             "Exit status: 0 printed; 1 FILE does not exist (or is not a regular\n"
             "file); 2 usage error; 3 FILE exists but cannot be opened or read.\n");
  return [path](const std::vector<std::string>& extras) {
    if (RejectExtras(extras, "md5")) return kExitUsage;
    std::string checksum;
    const int code = CVekFTPChecksum().CalculateMD5(*path, checksum);
    switch (code) {
      case CVekFTPChecksum::kOk: std::cout << checksum << "\n"; return kExitOk;
      case CVekFTPChecksum::kNoFile: PrintError("no such file: " + *path); return kExitFailure;
      default: PrintError("cannot read " + *path); return kExitUnavailable;
    }
  };
}

// The registrar is a namespace-scope object, so "md5" is registered during static initialization,
// with Declare as its setup.
CVekCommandRegistrar md5_cmd({"md5", "print the MD5 checksum of a file as the engine computes it", Declare});

}  // namespace
