// A small HTTP/1.1 server on 127.0.0.1 for the wrapper's tests: every
// connection carries one request, answered by the test's handler with raw
// bytes (so a test can send chunked replies, wrong statuses or nothing at
// all). Runs on a thread of its own from construction to destruction.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vek::test {

// Serves connections one at a time on a thread started by the constructor and stopped by the
// destructor; each connection is read, recorded in requests_, answered once by handler_ and
// closed. The listening port is chosen by the kernel, so tests must ask Port().
class CVekLocalHttpServer {
 public:
  // Holds what Serve read from one connection; a TLS or SOCKS opening leaves method, target,
  // headers and body empty.
  struct Request {
    std::string method;
    std::string target;
    std::string headers;  // the header lines, names in lower case
    std::string body;
    bool tls = false;     // the connection opened with a TLS handshake
    int socks = 0;        // the connection opened with a SOCKS 4 or 5 greeting
    // Finds a header by lower-case name; the "\n" prefix lets the first line match too, and an
    // absent name gives "". For headers "host: a\r\ncontent-length: 5\r\n",
    // Header("content-length") finds the key at 9 in the prefixed text, starts at 9+16-1=24, skips
    // the space and returns "5".
    std::string Header(const std::string& name) const {
      const std::string key = "\n" + name + ":";
      const size_t at = ("\n" + headers).find(key);
      if (at == std::string::npos) return {};
      // The -1 turns an offset in the prefixed text back into one in headers; only leading spaces
      // are skipped.
      size_t start = at + key.size() - 1;
      while (start < headers.size() && headers[start] == ' ') ++start;
      const size_t end = headers.find("\r\n", start);
      return headers.substr(start, end == std::string::npos ? std::string::npos : end - start);
    }
  };
  // The raw reply; "" closes the connection without a reply.
  using Handler = std::function<std::string(const Request&)>;

  // The zero-initialised port asks the kernel for a free loopback port, read back with
  // getsockname; the thread starts last so Run finds listen_ listening.
  explicit CVekLocalHttpServer(Handler handler) : handler_(std::move(handler)) {
    listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    ::listen(listen_, 16);
    thread_ = std::thread([this] { Run(); });
  }
  // stop_ is set before the shutdown wakes the blocked accept, so Run sees it and returns; the
  // join comes before close so the descriptor is not closed under the running thread.
  ~CVekLocalHttpServer() {
    stop_ = true;
    ::shutdown(listen_, SHUT_RDWR);
    thread_.join();
    ::close(listen_);
  }
  CVekLocalHttpServer(const CVekLocalHttpServer&) = delete;
  CVekLocalHttpServer& operator=(const CVekLocalHttpServer&) = delete;

  int Port() const { return port_; }
  // Counts every accepted connection, TLS and SOCKS openings and unanswered ones included.
  int Connections() const { return connections_; }
  // Returns a copy taken under the lock, since the server thread appends while the test reads.
  std::vector<Request> Requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  // A complete reply with a Content-Length.
  static std::string Reply(int status, const std::string& body, const std::string& extraHeaders = {}) {
    // The reason phrase is always "X"; each line in extraHeaders must end in "\r\n", as the blank
    // line follows directly. Reply(404, "no") gives "HTTP/1.1 404 X\r\nContent-Length:
    // 2\r\nConnection: close\r\n\r\nno".
    return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n" + extraHeaders + "\r\n" + body;
  }
  // A chunked reply of `body` in pieces of `piece` bytes.
  static std::string ChunkedReply(const std::string& body, size_t piece) {
    // Chunk sizes are hex; "abcde" in pieces of 2 becomes
    // "2\r\nab\r\n2\r\ncd\r\n1\r\ne\r\n0\r\n\r\n". piece must be above zero, since the loop
    // advances by it.
    std::string out = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
    char size[32];
    for (size_t at = 0; at < body.size(); at += piece) {
      const std::string part = body.substr(at, piece);
      std::snprintf(size, sizeof size, "%zx\r\n", part.size());
      out += size + part + "\r\n";
    }
    return out + "0\r\n\r\n";
  }

 private:
  void Run() {
    while (!stop_) {
      const int fd = ::accept(listen_, nullptr, nullptr);
      if (fd < 0) {
        if (stop_) return;
        continue;
      }
      ++connections_;
      // The 5-second receive timeout makes ReadMore fail on a silent client, so one connection
      // cannot hold the serial loop for ever.
      timeval tv{5, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      Serve(fd);
      ::close(fd);
    }
  }

  // Appends up to 64 KiB; false on close, error or timeout.
  bool ReadMore(int fd, std::string& data) {
    char buffer[65536];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    data.append(buffer, static_cast<size_t>(n));
    return true;
  }

  void SendAll(int fd, const std::string& data) {
    size_t sent = 0;
    while (sent < data.size()) {
      // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE that
      // would end the test process.
      const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += static_cast<size_t>(n);
    }
  }

  void Serve(int fd) {
    Request request;
    std::string data;
    if (!ReadMore(fd, data)) return;
    const auto first = static_cast<unsigned char>(data[0]);
    // The first byte tells a TLS handshake record or a SOCKS 4 or 5 greeting from HTTP; such a
    // connection is recorded and closed unanswered, without calling the handler.
    if (first == 0x16 || first == 0x04 || first == 0x05) {
      request.tls = first == 0x16;
      request.socks = first == 0x16 ? 0 : first;
      Record(request);
      return;
    }
    size_t end;
    // A peer that closes or times out before the blank line leaves nothing recorded.
    while ((end = data.find("\r\n\r\n")) == std::string::npos) {
      if (!ReadMore(fd, data)) return;
    }
    const size_t lineEnd = data.find("\r\n");
    const std::string line = data.substr(0, lineEnd);
    const size_t sp1 = line.find(' ');
    const size_t sp2 = line.find(' ', sp1 + 1);
    request.method = line.substr(0, sp1);
    request.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    // Header names in lower case, values as sent.
    std::string headers = data.substr(lineEnd + 2, end + 2 - (lineEnd + 2));
    for (size_t at = 0; at < headers.size();) {
      const size_t colon = headers.find(':', at);
      const size_t eol = headers.find("\r\n", at);
      if (colon != std::string::npos && colon < eol) {
        // Only the name before the colon is lowered; values keep their case.
        for (size_t i = at; i < colon; ++i) headers[i] = static_cast<char>(std::tolower(headers[i]));
      }
      at = eol == std::string::npos ? headers.size() : eol + 2;
    }
    request.headers = headers;
    // Bytes read along with the headers already belong to the body.
    std::string body = data.substr(end + 4);
    const std::string length = request.Header("content-length");
    if (!length.empty()) {
      // The 100 Continue goes out before the body is read, so a client waiting for it sends the
      // body.
      if (request.Header("expect") == "100-continue") SendAll(fd, "HTTP/1.1 100 Continue\r\n\r\n");
      const size_t want = std::stoul(length);
      // Reads until Content-Length bytes or close; without Content-Length only bytes already read
      // count as body.
      while (body.size() < want) {
        if (!ReadMore(fd, body)) break;
      }
    }
    request.body = body;
    // Recorded before the handler runs, so a request answered with "" still shows in Requests().
    Record(request);
    const std::string reply = handler_(request);
    if (!reply.empty()) SendAll(fd, reply);
    ::shutdown(fd, SHUT_WR);
  }

  void Record(const Request& request) {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
  }

  Handler handler_;
  int listen_ = -1;
  int port_ = 0;
  // Atomic because the destructor's thread writes it while Run reads it; connections_ likewise for
  // Connections().
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;
  // Guards requests_.
  mutable std::mutex mutex_;
  std::vector<Request> requests_;
};

}  // namespace vek::test
