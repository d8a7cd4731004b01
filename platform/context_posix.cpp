/*
 * Builds the process-wide set of paths and switches from a map of environment variables plus
 * optional explicit settings, and keeps one shared instance for the process. ProcessEnvironment
 * copies the listed variables from the real environment. Resolve turns that map and the settings
 * into a context: an explicit setting wins over a variable, and each value falls back to a fixed
 * default. Current resolves lazily on first use and SetCurrent swaps the instance under a mutex. A
 * shared const context can still have its clock and fixed key set, through atomic or locked
 * access, and GetTempFolder checks ownership and modes before handing out a folder.
 */
#include "platform/context.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/strings.h"

namespace vek::platform {
namespace {

// ProcessEnvironment copies only these names, so a variable that Resolve reads but that is missing
// here would always look unset when resolving from the process.
constexpr const char* kVariables[] = {"VEK_PROGRAMDATA", "VEK_REGISTRY",  "TEMP",          "XDG_RUNTIME_DIR",
                                      "XDG_DATA_HOME",   "HOME",          "VEK_CRYPT_KEY_FILE", "VEK_PIPE_DIR",
                                      "VEK_RESOURCES",   "VEK_DEBUG",     "PATH",
                                      "https_proxy",     "HTTPS_PROXY",   "http_proxy",    "HTTP_PROXY",
                                      "VEK_SERVICE_KEY_FILE", "VEK_SERVICE_CA_FILE", "VEK_SERVICE_SYSTEM_TRUST",
                                      "VEK_SERVICE_INTERPRETER_PATH", "VEK_SERVICE_MAX_FILE_SIZE", "VEK_SYSTEMD_UNIT_DIR",
                                      "NOTIFY_SOCKET",   "INVOCATION_ID", "VEK_CONNECT_TO"};

// An absent name and a name set to "" both give "", and callers treat both as unset.
std::string Lookup(const CVekEnvironment& env, const char* name) {
  const auto it = env.find(name);
  return it == env.end() ? std::string() : it->second;
}

// "2147483648", "512M", "2G": bytes, with an optional binary unit.
std::optional<uint64_t> ParseByteSize(const std::string& text) {
  const std::string t = Trim(text);
  if (t.empty()) return std::nullopt;
  uint64_t value = 0;
  size_t at = 0;
  for (; at < t.size() && t[at] >= '0' && t[at] <= '9'; ++at) {
    // Checked before multiplying so that value * 10 + 9 can never pass UINT64_MAX; a few digit
    // strings just below the limit are refused as well.
    if (value > (UINT64_MAX - 9) / 10) return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(t[at] - '0');
  }
  // No leading digit, as in "K" or "-5", is refused.
  if (at == 0) return std::nullopt;
  int shift = 0;
  // Exactly one character may follow the digits: "512M" gives 512 with shift 20, while "512MB" or
  // "5 M" (after trimming) leaves more than one and is refused.
  if (at + 1 == t.size()) {
    switch (t[at]) {
      case 'K': case 'k': shift = 10; break;
      case 'M': case 'm': shift = 20; break;
      case 'G': case 'g': shift = 30; break;
      default: return std::nullopt;
    }
  } else if (at != t.size()) {
    return std::nullopt;
  }
  // Refuses a value whose shifted result would overflow; otherwise "512M" gives 512 << 20 =
  // 536870912 bytes.
  if (shift != 0 && value > (UINT64_MAX >> shift)) return std::nullopt;
  return value << shift;
}

// An explicit setting wins even when it is ""; Resolve's later empty checks then fall back to the
// default as if nothing were set.
std::string Pick(const std::optional<std::string>& setting, const std::string& from_env) {
  return setting ? *setting : from_env;
}

// Guards g_current.
std::mutex g_current_mutex;
// Created lazily by Current or replaced by SetCurrent. Each reader gets its own shared_ptr, so a
// replacement never frees a context still in use.
std::shared_ptr<const CVekContext> g_current;

// A folder in which a private folder of ours may be made: only we (or root)
// can remove or rename what we put there.
bool IsSafeContainer(const struct stat& st, uid_t uid) {
  if (!S_ISDIR(st.st_mode)) return false;
  if (st.st_uid != uid && st.st_uid != 0) return false;
  // /tmp, owned by root with mode 1777, passes through the sticky bit; a folder of ours with mode
  // 0755 passes through the missing write bits.
  return (st.st_mode & 022) == 0 || (st.st_mode & S_ISVTX) != 0;
}

// The first proxy variable set, as "host:port": the scheme ("http://") and
// any user information before "@" and path after the authority are dropped.
std::string SystemProxyFrom(const CVekEnvironment& env) {
  for (const char* name : {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY"}) {
    std::string value = Lookup(env, name);
    if (value.empty()) continue;
    if (const auto scheme = value.find("://"); scheme != std::string::npos) value.erase(0, scheme + 3);
    if (const auto slash = value.find('/'); slash != std::string::npos) value.erase(slash);
    if (const auto at = value.rfind('@'); at != std::string::npos) value.erase(0, at + 1);
    if (!value.empty()) return value;
  }
  return {};
}

}  // namespace

// Only variables set in the process appear, and a variable set to "" is kept as an empty entry.
CVekEnvironment CVekContext::ProcessEnvironment() {
  CVekEnvironment env;
  for (const char* name : kVariables) {
    if (const char* v = std::getenv(name)) env.emplace(name, v);
  }
  return env;
}

// common_app_data_ and machine_data_ are settled first, because the registry, key and CA defaults
// are joined onto them.
std::shared_ptr<CVekContext> CVekContext::Resolve(const CVekEnvironment& env, const CVekContextSettings& settings) {
  std::shared_ptr<CVekContext> c(new CVekContext());
  // Root is judged by the effective uid, while the per-user registry file below is named by the
  // real uid.
  const bool root = ::geteuid() == 0;

  // For a non-root user without this value, the chain is XDG_DATA_HOME, then HOME/.local/share.
  // HOME comes from the password database when it is unset.
  const std::string programdata = StripTrailingSeparators(Pick(settings.common_app_data, Lookup(env, "VEK_PROGRAMDATA")));
  if (!programdata.empty()) {
    c->common_app_data_ = programdata;
  } else if (root) {
    c->common_app_data_ = "/var/lib";
  } else if (auto xdg = Lookup(env, "XDG_DATA_HOME"); !xdg.empty()) {
    c->common_app_data_ = StripTrailingSeparators(xdg);
  } else {
    std::string home = Lookup(env, "HOME");
    if (home.empty()) {
      if (const passwd* pw = ::getpwuid(::getuid())) home = pw->pw_dir;
    }
    c->common_app_data_ = JoinPath(home, ".local/share");
  }
  // Unlike common_app_data_, this ignores root, XDG and HOME: it is always the explicit value or
  // /var/lib. Machine-wide files such as keys and the update lock therefore never move into a
  // user's home.
  c->machine_data_ = programdata.empty() ? std::string("/var/lib") : programdata;

  // Fallback chain is TEMP, then XDG_RUNTIME_DIR, then /tmp. GetTempFolder decides later whether
  // the base may be used.
  std::string temp = Pick(settings.temp, Lookup(env, "TEMP"));
  if (temp.empty()) temp = Lookup(env, "XDG_RUNTIME_DIR");
  if (temp.empty()) temp = "/tmp";
  c->temp_base_ = StripTrailingSeparators(temp);

  c->registry_hklm_ = Pick(settings.registry, Lookup(env, "VEK_REGISTRY"));
  // The per-user file sits next to the machine file. For example, real uid 1000 gives
  // "HKCU-1000.sqlite" in the same folder.
  if (c->registry_hklm_.empty() && !c->common_app_data_.empty()) {
    c->registry_hklm_ = JoinPath(c->common_app_data_, "Varnholt/registry/HKLM.sqlite");
  }
  if (!c->registry_hklm_.empty()) {
    c->registry_hkcu_ =
        JoinPath(DirectoryOf(c->registry_hklm_), "HKCU-" + std::to_string(::getuid()) + ".sqlite");
  }

  c->key_file_ = Pick(settings.key_file, Lookup(env, "VEK_CRYPT_KEY_FILE"));
  if (c->key_file_.empty()) c->key_file_ = JoinPath(c->machine_data_, "Varnholt/crypt.key");

  c->pipe_folder_ = StripTrailingSeparators(Pick(settings.pipe_folder, Lookup(env, "VEK_PIPE_DIR")));
  // A non-root user without XDG_RUNTIME_DIR is left with an empty pipe folder.
  if (c->pipe_folder_.empty()) c->pipe_folder_ = root ? std::string("/run") : Lookup(env, "XDG_RUNTIME_DIR");

  c->service_key_file_ = Pick(settings.service_key_file, Lookup(env, "VEK_SERVICE_KEY_FILE"));
  if (c->service_key_file_.empty()) c->service_key_file_ = JoinPath(c->machine_data_, "Varnholt/service.key");
  c->service_ca_file_ = Pick(settings.service_ca_file, Lookup(env, "VEK_SERVICE_CA_FILE"));
  if (c->service_ca_file_.empty()) c->service_ca_file_ = JoinPath(c->machine_data_, "Varnholt/service-ca.pem");
  {
    // Only "1", "yes" or "true", in any case and with surrounding spaces, turn this on; anything
    // else, including unset, leaves it off.
    const std::string trust = ToLower(Trim(Lookup(env, "VEK_SERVICE_SYSTEM_TRUST")));
    c->service_system_trust_ = trust == "1" || trust == "yes" || trust == "true";
  }
  // The interpreter path has no settings override and comes only from the environment or this
  // default.
  c->service_interpreter_path_ = Lookup(env, "VEK_SERVICE_INTERPRETER_PATH");
  if (c->service_interpreter_path_.empty()) {
    c->service_interpreter_path_ = "/usr/local/bin:/usr/bin:/bin:/opt/microsoft/powershell/7";
  }
  // A value that fails to parse, or parses to 0, keeps the field's existing value.
  if (const auto size = ParseByteSize(Lookup(env, "VEK_SERVICE_MAX_FILE_SIZE")); size && *size > 0) {
    c->service_max_file_size_ = *size;
  }
  c->unit_folder_ = StripTrailingSeparators(Pick(settings.unit_folder, Lookup(env, "VEK_SYSTEMD_UNIT_DIR")));
  if (c->unit_folder_.empty()) c->unit_folder_ = "/etc/systemd/system";
  c->notify_socket_ = Lookup(env, "NOTIFY_SOCKET");
  c->invocation_id_ = Lookup(env, "INVOCATION_ID");

  c->resources_ = Pick(settings.resources, Lookup(env, "VEK_RESOURCES"));
  c->search_path_ = Lookup(env, "PATH");
  if (c->search_path_.empty()) c->search_path_ = "/usr/bin:/bin";
  // Without a setting, any non-empty VEK_DEBUG turns debugging on, even "0".
  c->debug_ = settings.debug ? *settings.debug : !Lookup(env, "VEK_DEBUG").empty();
  // The registry wait has no environment source, only the setting.
  if (settings.registry_wait_ms) c->registry_wait_ms_ = *settings.registry_wait_ms;
  c->system_proxy_ = SystemProxyFrom(env);
  // " a, ,b " yields the entries "a" and "b": each piece is trimmed and empty pieces are dropped.
  for (const std::string& entry : Split(Lookup(env, "VEK_CONNECT_TO"), ',')) {
    const std::string trimmed = Trim(entry);
    if (!trimmed.empty()) c->connect_to_.push_back(trimmed);
  }
  return c;
}

std::shared_ptr<CVekContext> CVekContext::ResolveFromProcess(const CVekContextSettings& settings) {
  return Resolve(ProcessEnvironment(), settings);
}

std::shared_ptr<const CVekContext> CVekContext::Current() {
  std::lock_guard lock(g_current_mutex);
  // The first caller resolves from the process with default settings, under the lock, so
  // concurrent first calls resolve only once. Later changes to the environment are not seen unless
  // SetCurrent is used.
  if (!g_current) g_current = ResolveFromProcess();
  return g_current;
}

// Returns the previous context so a caller can restore it. Passing null makes the next Current
// resolve from the process again.
std::shared_ptr<const CVekContext> CVekContext::SetCurrent(std::shared_ptr<const CVekContext> context) {
  std::lock_guard lock(g_current_mutex);
  std::shared_ptr<const CVekContext> previous = std::move(g_current);
  g_current = std::move(context);
  return previous;
}

// Copied field by field so that the atomic values go through load and store. A field left out here
// keeps its default in the clone.
std::shared_ptr<CVekContext> CVekContext::Clone() const {
  std::shared_ptr<CVekContext> c(new CVekContext());
  c->common_app_data_ = common_app_data_;
  c->machine_data_ = machine_data_;
  c->temp_base_ = temp_base_;
  c->registry_hklm_ = registry_hklm_;
  c->registry_hkcu_ = registry_hkcu_;
  c->key_file_ = key_file_;
  c->pipe_folder_ = pipe_folder_;
  c->service_key_file_ = service_key_file_;
  c->service_ca_file_ = service_ca_file_;
  c->service_system_trust_ = service_system_trust_;
  c->service_interpreter_path_ = service_interpreter_path_;
  c->service_max_file_size_ = service_max_file_size_;
  c->unit_folder_ = unit_folder_;
  c->notify_socket_ = notify_socket_;
  c->invocation_id_ = invocation_id_;
  c->resources_ = resources_;
  c->search_path_ = search_path_;
  c->debug_ = debug_;
  c->registry_wait_ms_ = registry_wait_ms_;
  c->system_proxy_ = system_proxy_;
  c->connect_to_ = connect_to_;
  c->clock_.store(clock_.load());
  c->question_handler_.store(question_handler_.load());
  // Read through GetFixedKey so that the key is taken under the key lock.
  c->fixed_key_ = GetFixedKey();
  return c;
}

std::string CVekContext::GetTempFolder() const {
  if (temp_base_.empty()) return {};
  // Uses the effective uid, so running as root under /tmp gives "/tmp/vek-0".
  const uid_t uid = ::geteuid();
  struct stat st {};
  // stat follows a link, so the base may itself be a link to a folder.
  if (::stat(temp_base_.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};
  // Ours and closed to others: used as it is.
  if (st.st_uid == uid && (st.st_mode & 022) == 0) return temp_base_;
  // Others may write there (like /tmp): a private folder of ours inside.
  // A base that another user owns stays refused: its owner could swap
  // whatever we make in it.
  if (!IsSafeContainer(st, uid)) return {};
  // For example, /tmp with uid 1000 gives "/tmp/vek-1000".
  const std::string dir = JoinPath(temp_base_, "vek-" + std::to_string(uid));
  // EEXIST is accepted because an earlier call or run may have made the folder; the check below
  // decides whether it can be used.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return {};
  // The folder must be a real folder owned by us with no group or other bits. One made by someone
  // else, or with a wider mode, is refused rather than repaired.
  struct stat own {};
  // lstat: a link planted by another user must not redirect our files.
  if (::lstat(dir.c_str(), &own) != 0 || !S_ISDIR(own.st_mode) || own.st_uid != uid || (own.st_mode & 077) != 0) {
    return {};
  }
  return dir;
}

std::string CVekContext::GetUpdateLockPath() const {
  if (machine_data_.empty()) return {};
  return JoinPath(machine_data_, "Varnholt/update.lock");
}

IVekClock& CVekContext::GetClock() const {
  // Falls back to SystemClock() when no clock has been set.
  IVekClock* clock = clock_.load();
  return clock ? *clock : SystemClock();
}

// Only the pointer is stored, so the caller keeps the clock alive for as long as the context may
// use it.
void CVekContext::SetClock(IVekClock& clock) const { clock_.store(&clock); }

std::shared_ptr<const CVekKeyPair> CVekContext::GetFixedKey() const {
  // Returns its own shared_ptr, so the caller's key survives a later SetFixedKey.
  std::lock_guard lock(key_mutex_);
  return fixed_key_;
}

void CVekContext::SetFixedKey(std::shared_ptr<const CVekKeyPair> pair) const {
  std::lock_guard lock(key_mutex_);
  fixed_key_ = std::move(pair);
}

}  // namespace vek::platform
