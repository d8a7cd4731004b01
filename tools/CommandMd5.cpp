// vekupdate md5
#include <iostream>

#include "engine/VekFTPChecksum.h"
#include "tools/Command.h"

namespace {

int Run(const std::vector<std::string>& argv) {
  CVekArgs args;
  std::string error;
  if (!args.Parse(argv, {}, {}, error) || args.Positional().size() != 1) {
    PrintError(error.empty() ? std::string("expected: md5 FILE (see --help)") : error);
    return 2;
  }
  const std::string& path = args.Positional()[0];
  std::string checksum;
  const int code = CVekFTPChecksum().CalculateMD5(path, checksum);
  switch (code) {
    case CVekFTPChecksum::kOk: std::cout << checksum << "\n"; return 0;
    case CVekFTPChecksum::kNoFile: PrintError("no such file: " + path); return 1;
    default: PrintError("cannot read " + path); return code;
  }
}

CVekCommandRegistrar md5_cmd({"md5", "print the MD5 checksum of a file as the engine computes it",
                              "Usage: vekupdate md5 FILE\n\n"
                              "Prints the MD5 digest of FILE as 32 upper-case hexadecimal digits, the\n"
                              "form manifests and the \"Checksum.md5\" files of download folders use.\n"
                              "The file is streamed, so any size works in constant memory.\n\n"
                              "Exit status: 0 printed; 1 FILE does not exist (or is not a regular\n"
                              "file); 2 usage error; 3 FILE exists but cannot be opened or read.\n",
                              Run});

}  // namespace
