// VekHTTPAccess: the client of an update server's scripts.
//
// Parts:
//   CVekHTTPConfiguration  the server, credentials and proxy settings
//                          (VekHTTPConfiguration.h).
//   CVekHTTPWrapper        lists, downloads and uploads files, asks for
//                          remote sizes, creates remote folders, lists remote
//                          folder trees and tests whether the server is
//                          usable, through the scripts below the server's
//                          virtual folder (`RootVz`).
//   CkHTTPEventMapper      turns the transfer progress of one download or
//                          upload into CVekFileProgress calls and the
//                          wrapper's rates and abort flag.
//   VekHTTPReplyParser.h   the reply readers, callable on a text.
//   CVekHTTPS3Wrapper      the same transfers against a storage web service
//                          (VekHTTPS3Wrapper.h), chosen by IsAmazonS3.
//   SoapRequest            a generic SOAP call for administrators, on a
//                          session of its own (VekHTTPSoap.cpp).
//   VekBase64.h            the Base64 of the storage service and SOAP.
//
// The wrapper owns its copy of the configuration and one HTTP session that
// every request reuses. It is used by one thread at a time; the rates, the
// abort flag and the download flag may be read or set from any thread
// (another thread calls SetAborted to stop a download's further attempts and
// the running transfer).
//
// Requests go to `Domain`; `Port` "443" exactly means HTTPS on port 443,
// every other text plain HTTP on port 80. TLS always verifies the peer and
// the host name (system store, plus the file of SetCAFile). The password is
// never written anywhere but into the request's authentication.
#pragma once

#include <atomic>
#include <climits>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "http/VekHTTPConfiguration.h"
#include "http/VekHTTPTypes.h"
#include "transfer_interface/VekFileProgress.h"
#include "transfer_interface/VekWrapper.h"

namespace vek::platform {
class CVekXmlNode;
class IVekClock;
}

class CVekHTTPWrapper : public CVekWrapper {
 public:
  // How many attempts a script call makes; a further attempt is made only
  // when the previous one got no reply at all.
  static constexpr int kOnlineAttempts = 2;
  static constexpr int kScriptAttempts = 3;
  // Download attempts in all.
  static constexpr int kDownloadAttempts = 10;
  // Time-outs a download sets; they stay in force for the later requests of
  // the same wrapper (seconds).
  static constexpr long kDownloadConnectTimeout = 15;
  static constexpr long kDownloadReadTimeout = 160;
  // Time-outs before the first download (seconds).
  static constexpr long kDefaultConnectTimeout = 30;
  static constexpr long kDefaultReadTimeout = 60;
  // Upload results besides 0 (success) and the server's failure codes -2 to
  // -5: no reply, or a reply that is neither success nor a known code.
  static constexpr long kUploadNoReply = -1;
  // The expected size of a download whose size nobody announced: no size
  // bound applies (the deadline below still does).
  static constexpr unsigned long kSizeNotAnnounced = ULONG_MAX;
  // Download results besides the HTTP status, 0 and -1: the server sent
  // more than the announced size (or announced more in Content-Length), or
  // the file was not complete by its deadline. Neither is attempted again.
  static constexpr long kDownloadTooLarge = -3;
  static constexpr long kDownloadTimedOut = -4;
  // The local file could not be written (a full disk, a link under its
  // name); the reason is in the last error. Not attempted again.
  static constexpr long kDownloadWriteFailed = -6;
  // The most a download may bring when the caller trusts no size of its
  // own (SetDownloadLimit): what a server announces never raises it.
  static constexpr uint64_t kDefaultDownloadCeiling = 4ull << 30;
  // The deadline of one downloaded file, all its attempts together: the
  // grace time (seconds; SetDownloadDeadline) plus one second per
  // kDeadlineBytesPerSecond bytes of the download's bound (the trusted
  // limit, or the announced size when smaller), so that a server trickling a
  // few bytes at a time cannot hold a run for hours while a slow but real
  // link still gets a large file through.
  static constexpr long kDefaultDownloadGraceSeconds = 1800;
  static constexpr unsigned long kDeadlineBytesPerSecond = 8192;
  // The receive buffer of a download (bytes): the most a reply can bring
  // past the announced size before the download ends.
  static constexpr long kDownloadBufferBytes = 128 * 1024;

  // Progress of one transfer, fed by the HTTP session's progress callback.
  // Created per transfer on the transfer's thread; borrows the wrapper, the
  // progress object and the name.
  class CkHTTPEventMapper {
   public:
    CkHTTPEventMapper(CVekHTTPWrapper* wrapper, CVekFileProgress* progress, unsigned long expectedSize,
                      const char* name);
    // The progress object's AbortCheck; sets the wrapper's Aborted when the
    // callee asks to stop.
    void AbortCheck(bool* abort);
    // The progress object's PercentDone, likewise.
    void PercentDone(int percent, bool* abort);
    // The reply arrives in chunks: its length is not known ahead.
    void OnChunked();
    // `bytes` received so far at `bytesPerSec`. In a chunked download the
    // percentage is derived from ExpectedSize (10 when it is 0), at most 100.
    void ReceiveRate(uint64_t bytes, unsigned long bytesPerSec);
    void UploadRate(uint64_t bytes, unsigned long bytesPerSec);

    bool IsChunked() const { return m_bChunked; }
    // The transfer's name (the local path, or destination and file name).
    const char* GetName() const { return m_szName; }
    // The flag handed to the progress object's callbacks.
    bool* AbortFlag() { return &m_bAbortFlag; }

   private:
    CVekHTTPWrapper* m_pWrapper;
    CVekFileProgress* m_pProgress;
    uint32_t m_nLastBytes = 0;
    bool m_bChunked = false;
    unsigned long m_nExpectedSize;
    const char* m_szName;
    bool* m_pAbort = nullptr;
    bool m_bAbortFlag = false;
  };

  CVekHTTPWrapper();
  CVekHTTPWrapper(const CVekHTTPWrapper&) = delete;
  CVekHTTPWrapper& operator=(const CVekHTTPWrapper&) = delete;
  ~CVekHTTPWrapper() override;

  unsigned long GetDownloadRate() override;
  unsigned long GetUploadRate() override;

  // The files of remote `folder` (one leading "/" removed) with `extension`;
  // appends name, time, size text and folder per file. False when the server
  // did not answer or refused.
  virtual bool GetFileListing(const std::string& extension, std::vector<std::string>& names,
                              std::vector<FILETIME>& times, std::vector<std::string>& sizes,
                              std::vector<std::string>& folders, std::string folder);
  // Downloads with progress announcements (Begin/EndDownloadFile, the
  // latter only for a completed file, with the bytes it holds); returns the
  // HTTP status (200 for a completed resume), 0 when the local folder
  // cannot be made, kDownloadWriteFailed when the local file cannot be
  // written (it is never opened through a link), -1 when no attempt got a
  // usable reply. `expectedSize` is the size the listing or the size query
  // announced (0: an empty file; kSizeNotAnnounced: none); the download's
  // bound is the smaller of it and the trusted limit (SetDownloadLimit). An
  // announced size above the limit is refused before any byte is written;
  // a reply that announces more than the bound (Content-Length) or brings
  // more ends the download with kDownloadTooLarge, at most one receive
  // buffer past it. kDownloadTimedOut when the file's deadline passed.
  virtual long Downloadfile(const std::string& remotePath, const std::string& localPath, bool overwrite,
                            CVekFileProgress* progress, unsigned long& expectedSize, bool resume);
  // As above with no size announced.
  virtual long Downloadfile(const std::string& remotePath, const std::string& localPath, bool overwrite,
                            CVekFileProgress* progress, bool resume);
  // Uploads into remote folder `destination`. 0 on success ("1;"), else
  // the server's failure code (-2 to -5) or kUploadNoReply; a missing local
  // file gives 0 without a request.
  virtual long UploadFile(const std::string& localPath, const std::string& destination, CVekFileProgress& progress,
                          unsigned long expectedSize);
  virtual long UploadFile(const std::string& localPath, const std::string& destination, CVekFileProgress& progress);
  // As UploadFile, through the script that can rename (`newName`, empty:
  // keep the name).
  virtual long UploadFileSimple(const std::string& localPath, const std::string& destination,
                                CVekFileProgress* progress, unsigned long expectedSize, const std::string& newName);
  virtual long UploadFileSimple(const std::string& localPath, const std::string& destination,
                                CVekFileProgress* progress, const std::string& newName);
  // The size of a remote file; 0 when unknown.
  virtual unsigned long getRemoteSize(const std::string& remotePath);
  // Copies the configuration's fields (proxy and SOCKS fields only when it
  // uses a proxy) and applies them.
  virtual void SetConfig(const CVekHTTPConfiguration& config);
  // Applies the configuration's credentials, proxy and SOCKS settings to the
  // session (SOCKS only for version 4 or 5).
  virtual void UpdateConfigHTTP();
  // 0 when the server's online script answers exactly "1", else -1.
  virtual int CheckConnection(CVekHTTPConfiguration& config, bool apply);

  // The grace time of every downloaded file's deadline (seconds, at least
  // 1; see kDefaultDownloadGraceSeconds).
  void SetDownloadDeadline(long graceSeconds);
  // The most the following downloads may bring, from a size the caller
  // trusts (a manifest's, a fixed ceiling); 0: kDefaultDownloadCeiling.
  // The server's own answers only ever lower it.
  void SetDownloadLimit(uint64_t bytes) { m_nDownloadLimit = bytes; }
  uint64_t GetDownloadLimit() const { return m_nDownloadLimit != 0 ? m_nDownloadLimit : kDefaultDownloadCeiling; }
  long GetDownloadGraceSeconds() const { return m_nDownloadGraceSeconds; }
  // The body bytes the last download attempt received (written or not).
  uint64_t GetLastDownloadBytes() const { return m_nLastDownloadBytes; }
  // The clock of the download deadlines (and of the storage service's part
  // timing); borrowed, must outlive the wrapper's use; null: the system
  // clock.
  void SetClock(vek::platform::IVekClock* clock);

  // A copy holding only Domain, Login, PW and RootVz.
  CVekHTTPConfiguration getConfig() const;
  CVekHTTPConfiguration* getConfigPointer();
  // The last error text (never holds a password).
  std::string GetLastHTTPError() const;
  void SetAborted(bool aborted);
  bool GetDownloadfileSemaphore() const;
  void SetDownloadfileSemaphore(bool running);
  bool getDisableIdleCounter() const;

  bool CreateHTTPDirectory(const std::string& folder);
  // The remote tree below `folder`; sub-folders come before their parents,
  // the root (".." + folder) last.
  bool GetContentOfDirectory(const std::string& folder, std::vector<syncfolder>& out);
  // One sub-folder of a content listing (see VekHTTPReplyParser.h). A
  // sub-folder that is incomplete is dropped and `index` left on the last
  // field.
  void readOutContentResponseRecursive(size_t& index, const std::vector<std::string_view>& fields,
                                       std::vector<syncfolder>& out);

  // Only the low 32 bits of `time`, as a signed number.
  void UnixTimeToFileTime(int64_t time, FILETIME* out);
  void UnixTimeToFileTime64(int64_t time, FILETIME* out);
  // A new zero-terminated copy of `text` (UTF-8); release with delete[].
  static char* getUTF8String(const std::string& text);

  // Test and deployment settings of the session, kept across SetConfig:
  // "HOST:PORT:CONNECT-HOST:CONNECT-PORT" entries that send requests for
  // HOST:PORT to another address (the host name and TLS name stay HOST).
  void SetConnectTo(std::vector<std::string> entries);
  // A file of extra trusted CA certificates (PEM), besides the system store.
  void SetCAFile(std::string path);
  // Upper bounds of the connect and read time-outs of every request, in
  // seconds (0: none, the time-outs above apply): for tests that must see a
  // silent server give up in seconds, and for deployments that prefer to
  // fail fast.
  void SetTimeoutLimits(long connectSeconds, long readSeconds);

  // A generic SOAP call for administrators, on a session of its own (none
  // of the wrapper's proxy settings or credentials apply; its CA file and
  // time-out limits do). The arguments, all texts:
  //   user, password       HTTP basic authentication (empty user: none)
  //   charset              of the document and the request body ("utf-8")
  //   soapVersion          "1.1": "soap:" names and "text/xml"; anything
  //                        else SOAP 1.2: "soap12:" names and
  //                        "application/soap+xml"
  //   method               "get" (any case) sends GET, anything else POST
  //   sendCharset          "true" (any case): the Content-Type's charset
  //                        names `charset` instead of "utf-8"
  //   compression          "false" (any case): the reply may not come
  //                        compressed (no Accept-Encoding); else it may
  //   useTls               "true" (any case): HTTPS, peer and host verified
  //   port, host, path     where the request goes (port 1 to 65535)
  //   soapAction           the "SOAPAction" header
  //   envelopeAttributes   "name=value;..." attributes of the envelope
  //   operation            the element inside the body
  //   itemSeparator, valueSeparator, bodyParameters
  //                        "name<value sep>value<item sep>...": one child
  //                        element of the operation per item; a value
  //                        "prefix%%PATH%%" becomes prefix + the Base64 of
  //                        the local file PATH
  //   replyInstruction     what to store from the reply (see
  //                        ProcessResponse)
  // Returns the reply's HTTP status, or -1 when no reply arrived (one
  // attempt) or the arguments cannot make a request.
  int SoapRequest(std::string user, std::string password, std::string charset, std::string soapVersion,
                  std::string method, std::string sendCharset, std::string compression, std::string useTls,
                  std::string port, std::string host, std::string path, std::string soapAction,
                  std::string envelopeAttributes, std::string operation, std::string itemSeparator,
                  std::string valueSeparator, std::string bodyParameters, std::string replyInstruction);

  // What the last SoapRequest (its ProcessResponse) wrote (full paths), for
  // the caller to report.
  const std::vector<std::string>& GetSoapWrittenFiles() const { return m_arrSoapWritten; }

 protected:
  // Removes "{", "}", "[", "]" and blanks, splits at ";" and adds each
  // "name=value" (surrounding double quotes of the value dropped) as an
  // attribute of `root`.
  void ParseEnvelopeAttributes(const std::string& text, vek::platform::CVekXmlNode& root);
  // Removes "{", "}", "[", "]", splits at `itemSeparator`, each item at its
  // first `valueSeparator`, and appends one child element per item (see
  // SoapRequest for "%%"). Items whose name is no XML name are skipped.
  void ParseBodyElements(const std::string& text, vek::platform::CVekXmlNode& operation,
                         const std::string& itemSeparator, const std::string& valueSeparator);
  // `instruction`: "\"SEP\"" followed by parts separated by SEP: the action
  // (only "file", any case, does something), the element name, then
  // "Filename=NAME" or "Filename=Search(\"START\",\"END\")" and
  // "Path=FOLDER". The first element of that name in the reply holds the
  // data: the text after its last line feed (the whole text when it has
  // none and a file name is given); a searched name is taken from the text
  // before it. A name without "." gets ".hex". The file is written only
  // under a plain name (no separator, not "." or ".."), inside FOLDER.
  void ProcessResponse(const std::string& reply, const std::string& instruction);
  // Finds "Search" in `text` and reads the markers between the double
  // quotes after it (up to the next ")"): two parts are start and end, three
  // the first and the third. The position of "Search", or -1.
  int functionSearch(const std::string& text, std::string& start, std::string& end);
  // Decodes `base64` and writes it as `folder` + "/" + `fileName`, replacing
  // a file (never writing through a link). False when the name is not a
  // plain file name or the file cannot be written.
  bool StreamToFile(const std::string& base64, const std::string& folder, const std::string& fileName);
  // The Base64 of the whole file; "" when it cannot be read.
  std::string FileToStream(const std::string& path);
  static std::string base64_encode(const unsigned char* bytes, size_t length);
  static std::string base64_decode(const std::string& text);
  static bool is_base64(unsigned char c);

  // The low 32 bits of the file's size; 0 when it cannot be opened.
  long getLocalByteSizeOfFile(const std::string& path);

  // One request to `url` (an address of this wrapper's server, built by a
  // subclass), sent up to `attempts` times while no reply arrives: a GET
  // when `form` is null, otherwise a POST of the url-encoded `form`
  // parameters. True with the reply's `body` and `status` when a reply
  // arrived; a body longer than `maxBytes` is a failed call. `url` may hold
  // a secret: it is never logged nor put into the error text.
  bool SendRequest(const std::string& url, const std::vector<std::pair<std::string, std::string>>* form,
                   int attempts, size_t maxBytes, std::string& body, long& status);
  // An upper bound of the whole of each following SendRequest (real
  // milliseconds; 0: none): a part of a file may not outlast the file's
  // deadline however slowly its data trickles in.
  void SetRequestTimeLimit(uint64_t ms) { m_nRequestTimeLimitMs = ms; }
  // The read time-out of the following requests, in seconds (bounded by
  // SetTimeoutLimits).
  void SetReadTimeout(long seconds);
  long GetReadTimeout() const;
  void SetLastError(std::string text);
  // Percent-encodes a form name or value.
  static std::string FormEscape(std::string_view text);
  // Percent-encodes a path, keeping its "/".
  static std::string PathEscape(std::string_view text);
  // A host name, IPv4 address or bracketed IPv6 address that can stand in
  // an address unchanged.
  static bool IsPlainHostName(const std::string& host);

  // The start of every top-level operation: a stop asked for during an
  // earlier transfer does not end this one.
  void BeginTransfer() { Aborted = false; }
  // Starts the deadline of one downloaded file of at most `bound` bytes
  // (UINT64_MAX: the grace time only), and ends it.
  void BeginDeadline(uint64_t bound);
  void EndDeadline() { m_nDeadlineMs = 0; }
  // True (with the error text set) once the running download's deadline
  // has passed.
  bool DeadlinePassed();

  std::atomic<unsigned long> DownloadRate{0};
  std::atomic<bool> Aborted{false};
  vek::platform::IVekClock* m_pClock;
  // Set while a download of the storage service runs (see
  // getDisableIdleCounter); read from other threads.
  std::atomic<bool> DisableIdleCounter{false};

 private:
  struct CVekSession;
  struct CVekScriptCall;

  // Sends a script call up to `attempts` times while no reply arrives; true
  // with the body when a reply arrived.
  bool SendScript(const CVekScriptCall& call, int attempts, std::string& body);
  // One SOAP exchange on a fresh handle without proxies: true with the
  // reply's status and body when a reply arrived.
  struct CVekSoapExchange {
    std::string url;
    bool get = false;
    bool acceptCompressed = true;
    std::string user;
    std::string password;
    std::vector<std::string> headers;
    std::string body;
  };
  bool SendSoap(const CVekSoapExchange& exchange, long& status, std::string& reply);
  long Upload(const std::string& script, const std::string& localPath, const std::string& destination,
              const std::string* rename);
  std::string BaseUrl() const;

  std::atomic<unsigned long> UploadRate{0};
  std::string LastError;
  std::unique_ptr<CVekSession> m_session;
  std::unique_ptr<CVekHTTPConfiguration> Config;
  std::atomic<bool> DownloadfileSemaphore{false};
  std::vector<std::string> m_arrSoapWritten;
  // The mapper of the running transfer (null: no progress reported).
  CkHTTPEventMapper* m_pMapper = nullptr;
  long m_nDownloadGraceSeconds = kDefaultDownloadGraceSeconds;
  uint64_t m_nDownloadLimit = 0;
  // The clock reading at which the running download fails (0: none).
  uint64_t m_nDeadlineMs = 0;
  long m_nDeadlineSeconds = 0;
  uint64_t m_nLastDownloadBytes = 0;
  uint64_t m_nRequestTimeLimitMs = 0;
  // One download into `localPath` bounded by `limit` bytes (UINT64_MAX:
  // none); see Downloadfile.
  long DownloadBounded(const std::string& remotePath, const std::string& localPath, bool overwrite,
                       CVekFileProgress* progress, bool resume, uint64_t limit, bool announced);

  friend class CkHTTPEventMapper;
};
