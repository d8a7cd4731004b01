// CVekContext: the process-wide settings in one object (the composition
// root of the platform layer).
//
// It holds the path store (common application data, the machine-wide data
// folder, TEMP, the registry files of HKLM and HKCU, the key file, the pipe
// folder, the language-module folder, the program search path), the debug
// switch, the registry wait, the clock, the question handler and the key
// source. A context is resolved in one step: the defaults, then the
// environment's overrides (VEK_PROGRAMDATA, VEK_REGISTRY, TEMP,
// XDG_RUNTIME_DIR, XDG_DATA_HOME, HOME, VEK_CRYPT_KEY_FILE, VEK_PIPE_DIR, VEK_SERVICE_KEY_FILE,
// VEK_SERVICE_CA_FILE, VEK_SYSTEMD_UNIT_DIR, NOTIFY_SOCKET, INVOCATION_ID,
// VEK_RESOURCES, VEK_DEBUG, PATH, the https_proxy/http_proxy variables,
// VEK_CONNECT_TO), then explicit settings (command-line
// options). This is the one place of the code base that reads the process
// environment.
//
// The process-current context backs the existing static interfaces
// (GetTempFolder, GetCommonAppDataFolder, CVekRegistry, the key loading of
// CVekFTPCrypt, AskYesNo, DebugOutput, the resource-module search), so their
// callers see no change. It is resolved from the environment on first use,
// or set once by the program's start-up (main thread, before other threads
// start); tests replace it for a scope (tests/support: CVekScopedContext).
// Reading is safe from any thread: Current() hands out a shared snapshot that
// stays valid however long the reader keeps it, even when the current context
// is replaced meanwhile. The path settings of a context never change after
// resolution; only the clock, the question handler and the key source may be
// set later (atomically, any thread).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vek::platform {

class IVekClock;
class IVekMessageBox;

// The variables a context is resolved from (name -> value); unset variables
// are absent.
using CVekEnvironment = std::map<std::string, std::string>;

// Explicit settings; each one given replaces what the environment says.
struct CVekContextSettings {
  std::optional<std::string> common_app_data;   // like VEK_PROGRAMDATA
  std::optional<std::string> temp;              // like TEMP
  std::optional<std::string> registry;          // HKLM file, like VEK_REGISTRY
  std::optional<std::string> key_file;          // like VEK_CRYPT_KEY_FILE
  std::optional<std::string> pipe_folder;       // like VEK_PIPE_DIR
  std::optional<std::string> service_key_file;  // like VEK_SERVICE_KEY_FILE
  std::optional<std::string> service_ca_file;   // like VEK_SERVICE_CA_FILE
  std::optional<std::string> unit_folder;       // like VEK_SYSTEMD_UNIT_DIR
  std::optional<std::string> resources;         // like VEK_RESOURCES
  std::optional<bool> debug;                    // like VEK_DEBUG
  // How long one registry call waits for a store that another process has
  // locked before it reports the store as locked (milliseconds).
  std::optional<uint64_t> registry_wait_ms;
};

// Where the AES key and IV come from: the key file of the context (the
// default), or a fixed pair given by the program (tests, embedders).
struct CVekKeyPair {
  std::array<unsigned char, 16> key{};
  std::array<unsigned char, 16> iv{};
};

class CVekContext {
 public:
  static constexpr uint64_t kDefaultRegistryWaitMs = 20000;

  // Defaults, then `environment`, then `settings`.
  static std::shared_ptr<CVekContext> Resolve(const CVekEnvironment& environment,
                                              const CVekContextSettings& settings = {});
  // The same from the process environment.
  static std::shared_ptr<CVekContext> ResolveFromProcess(const CVekContextSettings& settings = {});
  // The variables Resolve looks at, read from the process environment.
  static CVekEnvironment ProcessEnvironment();

  // The process-current context (never null). Any thread.
  static std::shared_ptr<const CVekContext> Current();
  // Replaces the process-current context; returns the previous one. Called
  // by the program's start-up and by tests' scoped helpers (one thread at a
  // time; readers on other threads keep their snapshot).
  static std::shared_ptr<const CVekContext> SetCurrent(std::shared_ptr<const CVekContext> context);

  // The machine-wide application data folder as the platform mapping
  // defines it: VEK_PROGRAMDATA, else /var/lib for root, else XDG_DATA_HOME
  // or ~/.local/share.
  const std::string& GetCommonAppDataFolder() const { return common_app_data_; }
  // The folder for machine-wide files whatever the user: VEK_PROGRAMDATA,
  // else /var/lib. The key file and the update lock live below it.
  const std::string& GetMachineDataFolder() const { return machine_data_; }
  // The configured TEMP base (TEMP, else XDG_RUNTIME_DIR, else "/tmp") as
  // given; GetTempFolder() derives the private folder from it.
  const std::string& GetTempBase() const { return temp_base_; }
  // The private temporary folder: the TEMP base itself when only we can
  // write to it; else (a base that other users can write to, such as /tmp)
  // the folder "vek-<uid>" inside it, created with mode 0700 and checked to
  // be our own real folder (not a link). A base owned by another user is
  // refused. "" when no safe folder can be had. Creates the folder on
  // demand; any thread.
  std::string GetTempFolder() const;
  // Registry database files.
  const std::string& GetRegistryFile() const { return registry_hklm_; }
  const std::string& GetRegistryUserFile() const { return registry_hkcu_; }
  uint64_t GetRegistryWaitMs() const { return registry_wait_ms_; }
  // The key file: VEK_CRYPT_KEY_FILE, else <machine data>/Varnholt/crypt.key.
  const std::string& GetKeyFilePath() const { return key_file_; }
  // The pipe folder: VEK_PIPE_DIR, else /run for root, else XDG_RUNTIME_DIR.
  const std::string& GetPipeFolder() const { return pipe_folder_; }
  // The installer service's key file (its keys and IVs, shared with its
  // clients and database module): VEK_SERVICE_KEY_FILE, else
  // <machine data>/Varnholt/service.key.
  const std::string& GetServiceKeyFilePath() const { return service_key_file_; }
  // The extra CA certificates (PEM) the service trusts for signed files
  // besides the system store: VEK_SERVICE_CA_FILE, else
  // <machine data>/Varnholt/service-ca.pem.
  const std::string& GetServiceCaFilePath() const { return service_ca_file_; }
  // Whether the system trust store also vouches for signed files:
  // VEK_SERVICE_SYSTEM_TRUST=1 (or yes/true); off by default, since any
  // public CA issues a certificate with a listed subject text to whoever
  // asks for it.
  bool GetServiceTrustsSystemStore() const { return service_system_trust_; }
  // The fixed folders where the service finds the interpreters of scripts
  // and packages (sh, pwsh, msiexec): VEK_SERVICE_INTERPRETER_PATH
  // (colon-separated absolute folders), else
  // "/usr/local/bin:/usr/bin:/bin:/opt/microsoft/powershell/7".
  const std::string& GetServiceInterpreterPath() const { return service_interpreter_path_; }
  // The largest file the service copies into its keeping to run it:
  // VEK_SERVICE_MAX_FILE_SIZE in bytes (a suffix K, M or G counts in
  // binary units), else 2 GiB. 0 when the setting is not a size: then the
  // default holds.
  uint64_t GetServiceMaxFileSize() const { return service_max_file_size_; }
  // Where service units are installed: VEK_SYSTEMD_UNIT_DIR, else
  // /etc/systemd/system.
  const std::string& GetUnitFolder() const { return unit_folder_; }
  // systemd's NOTIFY_SOCKET and INVOCATION_ID ("" when not set): set when
  // the process was started by the service manager.
  const std::string& GetNotifySocket() const { return notify_socket_; }
  const std::string& GetInvocationId() const { return invocation_id_; }
  // The language-module folder given by VEK_RESOURCES ("" when none).
  const std::string& GetResourcesFolder() const { return resources_; }
  // The program search path (PATH, else "/usr/bin:/bin").
  const std::string& GetSearchPath() const { return search_path_; }
  bool IsDebugEnabled() const { return debug_; }
  // The system proxy as "host:port" (scheme, credentials and path removed)
  // from https_proxy, HTTPS_PROXY, http_proxy or HTTP_PROXY, the first one
  // set; "" when none is.
  const std::string& GetSystemProxy() const { return system_proxy_; }
  // Where connections of a front end without a command line (the tray
  // application) go instead: VEK_CONNECT_TO, comma-separated
  // "HOST:PORT:ADDRESS:PORT" entries (the wrappers' SetConnectTo). For tests
  // and demonstrations that serve the fixed ports 80 and 443 from a local
  // port; empty by default.
  const std::vector<std::string>& GetConnectTo() const { return connect_to_; }
  // The lock file that serialises update work on this machine:
  // <machine data>/Varnholt/update.lock.
  std::string GetUpdateLockPath() const;

  // The clock (not owned; it must outlive its use). SystemClock() by default.
  IVekClock& GetClock() const;
  void SetClock(IVekClock& clock) const;
  // The question handler (not owned; null: every question is answered No).
  IVekMessageBox* GetQuestionHandler() const { return question_handler_.load(); }
  void SetQuestionHandler(IVekMessageBox* handler) const { question_handler_.store(handler); }
  // A fixed key pair replaces the key file (null: the key file is used).
  std::shared_ptr<const CVekKeyPair> GetFixedKey() const;
  void SetFixedKey(std::shared_ptr<const CVekKeyPair> pair) const;

  // A new context with the same settings, clock, question handler and key
  // source.
  std::shared_ptr<CVekContext> Clone() const;

 private:
  CVekContext() = default;

  std::string common_app_data_;
  std::string machine_data_;
  std::string temp_base_;
  std::string registry_hklm_;
  std::string registry_hkcu_;
  std::string key_file_;
  std::string pipe_folder_;
  std::string service_key_file_;
  std::string service_ca_file_;
  bool service_system_trust_ = false;
  std::string service_interpreter_path_;
  uint64_t service_max_file_size_ = 2ull << 30;
  std::string unit_folder_;
  std::string notify_socket_;
  std::string invocation_id_;
  std::string resources_;
  std::string search_path_;
  bool debug_ = false;
  std::string system_proxy_;
  std::vector<std::string> connect_to_;
  uint64_t registry_wait_ms_ = kDefaultRegistryWaitMs;

  // The run-time parts: replaced atomically, read by any thread.
  mutable std::atomic<IVekClock*> clock_{nullptr};
  mutable std::atomic<IVekMessageBox*> question_handler_{nullptr};
  // Guards fixed_key_.
  mutable std::mutex key_mutex_;
  mutable std::shared_ptr<const CVekKeyPair> fixed_key_;
};

}  // namespace vek::platform
