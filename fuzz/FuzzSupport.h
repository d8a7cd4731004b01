// Shared by the libFuzzer targets: a private scratch folder per fuzzing
// process, and a walk over a manifest tree that checks the reader's
// structural promises. A target process runs one input at a time on one
// thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class CVekUpdateManifest;

namespace vek::fuzz {

// Creates a private folder "<TMPDIR or /tmp>/vekfuzz-XXXXXX" with a "temp"
// sub-folder, points TEMP at that sub-folder and VEK_PROGRAMDATA at the
// folder itself (so the built-in key is used and no machine key file is
// read), and removes the folder when the process exits normally. Returns the
// folder.
const std::string& PrivateFolder();
std::string TempFolder();

// Replaces the file's content with the bytes; aborts when it cannot.
void WriteBytes(const std::string& path, const uint8_t* data, size_t size);
std::string ReadBytes(const std::string& path);

// Number of entries of a folder.
size_t CountEntries(const std::string& dir);

// Walks the tree and aborts when a parent pointer or a prerequisite breaks
// the reader's contract. Returns a canonical text of the tree so two reads
// of one file can be compared.
std::string CheckAndDescribe(const CVekUpdateManifest& manifest);

// Prints the message and aborts, so libFuzzer records the input.
[[noreturn]] void Fail(const std::string& message);

}  // namespace vek::fuzz
