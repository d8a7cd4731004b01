// Facts about this machine and user: drives, free space, network address,
// administrative rights.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vek::platform {

// The value of the process environment's variable `name`; nullopt when it
// is not set (an empty value is returned as empty).
std::optional<std::string> GetEnvironmentVariable(const std::string& name);

// Free bytes on the volume holding `path` that the running process may fill:
// with an effective uid of 0 these include the blocks the file system keeps
// for the superuser, otherwise not.
std::optional<uint64_t> GetFreeBytes(const std::string& path);

// The free blocks a process may fill, from the volume's free blocks (the
// superuser's reserve included) and its blocks available to unprivileged
// users: the former for a privileged process (effective uid 0).
uint64_t UsableFreeBlocks(uint64_t free_blocks, uint64_t available_blocks, bool privileged);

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

// True when some interface other than the loopback is up and has an IPv4
// or IPv6 address (the machine has a network connection).
bool IsNetworkConnected();

// True when the process runs with administrative rights (effective root).
bool IsAdministrator();

}  // namespace vek::platform
