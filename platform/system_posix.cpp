/*
 * Answers questions about the machine from Linux sources. /proc/mounts is used to sort mount
 * points into removable, network and local ones, with sysfs telling which disks are removable.
 * statvfs and statfs give free space and the file system type, getifaddrs gives the hardware
 * address and the connection state, and the effective uid tells privilege. Each mount list reads
 * the mount table again on every call and keeps its order.
 */
#include "platform/system.h"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <uuid/uuid.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/files.h"
#include "platform/paths.h"
#include "platform/strings.h"

namespace vek::platform {

std::optional<std::string> GetEnvironmentVariable(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (!value) return std::nullopt;
  return std::string(value);
}

namespace {

struct Mount {
  std::string device;
  std::string point;
  std::string type;
};

// /proc/mounts escapes blanks and a few other characters as \ooo.
std::string Unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // An escape is a backslash and three octal digits, so "a\040b" becomes "a b". A backslash with
    // fewer than three characters after it is copied as it is.
    if (s[i] == '\\' && i + 3 < s.size() && std::isdigit(static_cast<unsigned char>(s[i + 1]))) {
      out.push_back(static_cast<char>(std::stoi(s.substr(i + 1, 3), nullptr, 8)));
      i += 3;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

std::vector<Mount> ReadMounts() {
  std::vector<Mount> out;
  std::ifstream f("/proc/mounts");
  std::string line;
  while (std::getline(f, line)) {
    std::istringstream ss(line);
    Mount m;
    // Lines with fewer than three fields are skipped. The type field is not unescaped, and an
    // unreadable file gives an empty list.
    if (ss >> m.device >> m.point >> m.type) {
      m.device = Unescape(m.device);
      m.point = Unescape(m.point);
      out.push_back(m);
    }
  }
  return out;
}

bool IsNetworkType(const std::string& type) {
  static const char* kTypes[] = {"nfs", "nfs4", "cifs", "smb3", "smbfs", "ncpfs", "afs", "ceph",
                                 "glusterfs", "fuse.sshfs", "9p", "davfs", "fuse.davfs2"};
  for (const char* t : kTypes) if (type == t) return true;
  return false;
}

// "/dev/sdb1" -> "sdb" (the whole disk owning a partition).
std::string BlockDeviceOf(const std::string& device) {
  // Devices outside /dev, such as tmpfs, proc or network shares, have no block device and give an
  // empty name.
  if (device.rfind("/dev/", 0) != 0) return {};
  std::string name = device.substr(5);
  if (DirectoryExists("/sys/block/" + name)) return name;
  // A partition: /sys/class/block/<part>/.. is the disk.
  char buf[4096];
  const std::string link = "/sys/class/block/" + name;
  // readlink does not NUL-terminate, so n gives the length. A partition's link ends in
  // .../<disk>/<part>, which makes the parent directory's name the disk.
  const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf - 1);
  if (n <= 0) return {};
  const std::string target(buf, static_cast<size_t>(n));
  return FileNameOf(DirectoryOf(target));
}

bool IsRemovableDevice(const std::string& device) {
  const std::string disk = BlockDeviceOf(device);
  if (disk.empty()) return false;
  // Optical drives count as removable without reading the flag.
  if (disk.rfind("sr", 0) == 0) return true;  // optical drive
  auto flag = ReadWholeFile("/sys/block/" + disk + "/removable");
  // A missing or unreadable flag file means not removable.
  return flag && Trim(*flag) == "1";
}

}  // namespace

std::optional<uint64_t> GetFreeBytes(const std::string& path) {
  struct statvfs st {};
  if (path.empty() || ::statvfs(path.c_str(), &st) != 0) return std::nullopt;
  // Blocks are counted in f_frsize units: 1000 usable blocks of 4096 bytes give 4096000 bytes.
  return UsableFreeBlocks(st.f_bfree, st.f_bavail, ::geteuid() == 0) * st.f_frsize;
}

uint64_t UsableFreeBlocks(uint64_t free_blocks, uint64_t available_blocks, bool privileged) {
  return privileged ? free_blocks : available_blocks;
}

std::vector<std::string> ListRemovableMounts() {
  std::vector<std::string> out;
  for (const Mount& m : ReadMounts()) if (IsRemovableDevice(m.device)) out.push_back(m.point);
  return out;
}

std::vector<std::string> ListNetworkMounts() {
  std::vector<std::string> out;
  for (const Mount& m : ReadMounts()) if (IsNetworkType(m.type)) out.push_back(m.point);
  return out;
}

std::vector<std::string> ListLocalMounts() {
  std::vector<std::string> out;
  // Only mounts of /dev devices count as local, which leaves out pseudo file systems such as proc
  // and tmpfs.
  for (const Mount& m : ReadMounts()) if (m.device.rfind("/dev/", 0) == 0 && !IsNetworkType(m.type)) out.push_back(m.point);
  return out;
}

bool IsNetworkPath(const std::string& path) {
  struct statfs st {};
  // A path that statfs cannot examine counts as local.
  if (::statfs(path.c_str(), &st) != 0) return false;
  switch (static_cast<unsigned long>(st.f_type)) {
    case 0x6969:      // NFS
    case 0xFF534D42:  // CIFS
    case 0xFE534D42:  // SMB2
    case 0x517B:      // SMB
    case 0x564C:      // NCP
    case 0x01021997:  // 9P
    case 0x00C36400:  // Ceph
      return true;
    default:
      return false;
  }
}

std::vector<unsigned char> GetNetworkAddress() {
  std::vector<unsigned char> out;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) == 0) {
    // Stops at the first usable address; only AF_PACKET entries carry a hardware address.
    for (ifaddrs* a = list; a && out.empty(); a = a->ifa_next) {
      if (!a->ifa_addr || a->ifa_addr->sa_family != AF_PACKET || (a->ifa_flags & IFF_LOOPBACK)) continue;
      const auto* ll = reinterpret_cast<const sockaddr_ll*>(a->ifa_addr);
      if (ll->sll_halen != 6) continue;
      bool zero = true;
      // An all-zero address is skipped and the search goes on.
      for (int i = 0; i < 6; ++i) zero = zero && ll->sll_addr[i] == 0;
      if (!zero) out.assign(ll->sll_addr, ll->sll_addr + 6);
    }
    ::freeifaddrs(list);
  }
  // Also reached when getifaddrs fails. Bytes 10 to 15 of the UUID are its node field.
  if (out.empty()) {
    uuid_t id;
    uuid_generate_time(id);
    out.assign(id + 10, id + 16);
  }
  return out;
}

bool IsAdministrator() { return ::geteuid() == 0; }

bool IsNetworkConnected() {
  struct ifaddrs* list = nullptr;
  // A failing getifaddrs counts as no connection.
  if (::getifaddrs(&list) != 0) return false;
  bool connected = false;
  for (struct ifaddrs* entry = list; entry && !connected; entry = entry->ifa_next) {
    // Entries without an address, loopback entries and interfaces that are down are skipped. An
    // AF_PACKET entry of an interface that is up does not count as a connection either.
    if (!entry->ifa_addr || (entry->ifa_flags & IFF_LOOPBACK) || !(entry->ifa_flags & IFF_UP)) continue;
    const int family = entry->ifa_addr->sa_family;
    connected = family == AF_INET || family == AF_INET6;
  }
  ::freeifaddrs(list);
  return connected;
}

}  // namespace vek::platform
