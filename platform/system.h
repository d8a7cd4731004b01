// Facts about this machine and user: drives, free space, network address,
// administrative rights.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vek::platform {

// Free bytes available on the volume holding `path`.
std::optional<uint64_t> GetFreeBytes(const std::string& path);

// Mount points of removable block devices (USB sticks, card readers, optical
// drives), in /proc/mounts order.
std::vector<std::string> ListRemovableMounts();
// Mount points of network file systems (NFS, CIFS/SMB, ...), in
// /proc/mounts order.
std::vector<std::string> ListNetworkMounts();
// Mount points of local disk file systems (for reports).
std::vector<std::string> ListLocalMounts();
// True when `path` lies on a network file system.
bool IsNetworkPath(const std::string& path);

// Hardware address of the first non-loopback interface with one; when there
// is none, the node field of a time-based UUID. Six bytes.
std::vector<unsigned char> GetNetworkAddress();

// True when the process runs with administrative rights (effective root).
bool IsAdministrator();

}  // namespace vek::platform
