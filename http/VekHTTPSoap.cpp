// CVekHTTPWrapper::SoapRequest and its helpers: the envelope is built with
// the platform's XML document, sent with libcurl on a session of its own,
// and a Base64 payload of the reply may be stored in a file. The reply is
// outside input: a file name it supplies never leaves the target folder.
#include <algorithm>
#include <optional>

#include "http/VekBase64.h"
#include "http/VekHTTPWrapper.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/strings.h"
#include "platform/xml.h"

namespace {

namespace vp = vek::platform;

// Keeps every character of `text` that does not occur in `chars`, using erase-remove. For example,
// RemoveChars("{a=1; b=2}", "{} ") gives "a=1;b=2".
std::string RemoveChars(std::string text, std::string_view chars) {
  text.erase(std::remove_if(text.begin(), text.end(), [&](char c) { return chars.find(c) != std::string_view::npos; }),
             text.end());
  return text;
}

// Splits at `separator`, skipping empty parts; nothing for an empty separator.
std::vector<std::string> SplitSkippingEmpty(const std::string& text, const std::string& separator) {
  std::vector<std::string> parts;
  if (separator.empty()) return parts;
  size_t from = 0;
  // The condition `from <= text.size()` lets a trailing separator end cleanly: `substr` then
  // yields an empty part and `find` returns npos. For example, SplitSkippingEmpty("a;;b;", ";")
  // yields "a" and "b"; the empty pieces between and after are dropped.
  while (from <= text.size()) {
    const size_t at = text.find(separator, from);
    const std::string part = text.substr(from, at == std::string::npos ? std::string::npos : at - from);
    if (!part.empty()) parts.push_back(part);
    if (at == std::string::npos) break;
    from = at + separator.size();
  }
  return parts;
}

// Removes every double quote, not only an enclosing pair: "\"a\"b\"" becomes "ab".
std::string Unquoted(std::string text) { return RemoveChars(std::move(text), "\""); }

// Compares the whole text without regard to case, so "TRUE" and "True" both match "true", but
// "true " does not.
bool IsWord(const std::string& text, const char* word) { return vp::EqualsNoCase(text, word); }

}  // namespace

std::string CVekHTTPWrapper::base64_encode(const unsigned char* bytes, size_t length) {
  return vek::http::Base64Encode(bytes, length);
}
std::string CVekHTTPWrapper::base64_decode(const std::string& text) { return vek::http::Base64Decode(text); }
bool CVekHTTPWrapper::is_base64(unsigned char c) { return vek::http::IsBase64Char(c); }

// Reads the whole file and returns it as Base64; an unreadable file gives an empty string, so the
// caller's value then carries no payload.
std::string CVekHTTPWrapper::FileToStream(const std::string& path) {
  const std::optional<std::string> content = vp::ReadWholeFile(path);
  return content ? vek::http::Base64Encode(*content) : std::string();
}

// Checks the reply-supplied name with IsSafeFileName before joining it to the folder; an empty
// folder means the current one. Only a written path is recorded in m_arrSoapWritten, which
// SoapRequest and ProcessResponse clear at their start.
bool CVekHTTPWrapper::StreamToFile(const std::string& base64, const std::string& folder, const std::string& fileName) {
  if (!vp::IsSafeFileName(fileName)) {
    SetLastError("refused file name from the reply: " + fileName);
    return false;
  }
  const std::string path = vp::JoinPath(folder.empty() ? std::string(".") : folder, fileName);
  // A new file renamed into place: a link planted under the name is
  // replaced, never followed.
  if (!vp::WriteFileAtomically(path, vek::http::Base64Decode(base64))) {
    SetLastError("cannot write " + path);
    return false;
  }
  m_arrSoapWritten.push_back(path);
  return true;
}

// Returns the position of "Search", or -1 when it is absent. The text from the first quote after
// it up to ')' is split on quotes: `Search("<a>","</a>")` gives `<a>`, `,`, `</a>`, so three parts
// set start "<a>" and end "</a>"; two parts set them directly. Any other count leaves start and
// end as they were, but the position is still returned.
int CVekHTTPWrapper::functionSearch(const std::string& text, std::string& start, std::string& end) {
  const size_t at = text.find("Search");
  if (at == std::string::npos) return -1;
  const size_t quote = text.find('"', at);
  if (quote != std::string::npos) {
    const size_t close = text.find(')', quote);
    const std::string inner = text.substr(quote, close == std::string::npos ? std::string::npos : close - quote);
    const std::vector<std::string> parts = SplitSkippingEmpty(inner, "\"");
    if (parts.size() == 2) {
      start = parts[0];
      end = parts[1];
    } else if (parts.size() == 3) {
      start = parts[0];
      end = parts[2];
    }
  }
  return static_cast<int>(at);
}

void CVekHTTPWrapper::ParseEnvelopeAttributes(const std::string& text, vp::CVekXmlNode& root) {
  // Braces, brackets and blanks are removed before the text is split on ';', so blanks inside
  // values are lost too. For example, `[a="x"; b=y]` gives attribute a = x and b = y. A part
  // without '=' becomes an attribute with an empty value, and a refused attribute is recorded in
  // the error without ending the loop.
  for (const std::string& part : SplitSkippingEmpty(RemoveChars(text, "{}[] "), ";")) {
    const size_t eq = part.find('=');
    const std::string name = part.substr(0, eq);
    std::string value = eq == std::string::npos ? std::string() : part.substr(eq + 1);
    // Strips one pair of enclosing quotes only when both ends carry one; `"x` keeps its quote.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    if (!root.SetAttribute(name, value)) SetLastError("envelope attribute skipped: " + name);
  }
}

void CVekHTTPWrapper::ParseBodyElements(const std::string& text, vp::CVekXmlNode& operation,
                                        const std::string& itemSeparator, const std::string& valueSeparator) {
  // Unlike the envelope attributes, blanks are kept here. With an empty value separator, each item
  // is an element name with empty text.
  for (const std::string& item : SplitSkippingEmpty(RemoveChars(text, "{}[]"), itemSeparator)) {
    const size_t cut = valueSeparator.empty() ? std::string::npos : item.find(valueSeparator);
    const std::string name = item.substr(0, cut);
    std::string value = cut == std::string::npos ? std::string() : item.substr(cut + valueSeparator.size());
    // A value holding `%%name%%` keeps the text before the first marker, gains the named file as
    // Base64 and drops everything after the closing marker. For example, "pre%%doc.bin%%post"
    // becomes "pre" followed by the Base64 of doc.bin. Without a closing marker, the rest of the
    // value is the file name.
    const size_t open = value.find("%%");
    if (open != std::string::npos) {
      const size_t close = value.find("%%", open + 2);
      const std::string path =
          value.substr(open + 2, close == std::string::npos ? std::string::npos : close - open - 2);
      value = value.substr(0, open) + FileToStream(path);
    }
    if (operation.AppendChild(name, value).IsNull()) SetLastError("body parameter skipped: " + name);
  }
}

// The instruction opens with a quoted separator, followed by parts joined by it:
// `"|"file|Data|Filename=out.bin|Path=dl` means store the text of element Data as out.bin in dl.
// Any other first word, or fewer than two parts, leaves the reply unused.
void CVekHTTPWrapper::ProcessResponse(const std::string& reply, const std::string& instruction) {
  m_arrSoapWritten.clear();
  if (instruction.empty() || instruction.front() != '"') return;
  const size_t close = instruction.find('"', 1);
  if (close == std::string::npos) return;
  const std::string separator = instruction.substr(1, close - 1);
  const std::vector<std::string> parts = SplitSkippingEmpty(instruction.substr(close + 1), separator);
  if (parts.size() < 2 || !IsWord(parts[0], "file")) return;
  const std::string& element = parts[1];
  std::string fileName, folder, start, end;
  for (size_t i = 2; i < parts.size(); ++i) {
    const std::string& part = parts[i];
    if (part.rfind("Filename=", 0) == 0) {
      const std::string value = part.substr(9);
      // A Filename value that contains Search(...) supplies start and end markers instead of a
      // name; the name is then taken from the element's text.
      if (functionSearch(value, start, end) < 0) fileName = Unquoted(value);
    } else if (part.rfind("Path=", 0) == 0) {
      folder = Unquoted(part.substr(5));
    }
  }
  // Gives up when there is neither a name nor both a folder and an element to search.
  if (fileName.empty() && (folder.empty() || element.empty())) return;

  vp::CVekXmlDocument doc;
  if (!doc.LoadMemory(reply)) return;
  // The element text is split at its last newline: what follows is the Base64 data, and what
  // precedes is searched for the name. For example, "n=<a>r.bin</a>\nQUJD" with markers "<a>" and
  // "</a>" gives the name r.bin and the data QUJD.
  std::string text = doc.SelectSingleNode("//" + element).GetText();
  std::string data;
  if (!text.empty()) {
    const size_t lf = text.rfind('\n');
    if (lf != std::string::npos) {
      data = text.substr(lf + 1);
      if (fileName.empty() && !start.empty() && !end.empty()) {
        const std::string before = text.substr(0, lf);
        const size_t from = before.find(start);
        if (from != std::string::npos) {
          const size_t to = before.find(end, from + start.size());
          if (to != std::string::npos) fileName = before.substr(from + start.size(), to - from - start.size());
        }
      }
    } else if (!fileName.empty()) {
      data = text;
    }
  }
  if (fileName.empty()) return;
  // A name without any dot gets ".hex", so "report" is stored as "report.hex".
  if (fileName.find('.') == std::string::npos) fileName += ".hex";
  StreamToFile(data, folder, fileName);
}

// Returns the HTTP status of the reply, or -1 when the address, path, operation element or
// character set is refused, or when the transfer itself fails. The reply is processed only after a
// transfer that completed.
int CVekHTTPWrapper::SoapRequest(std::string user, std::string password, std::string charset,
                                 std::string soapVersion, std::string method, std::string sendCharset,
                                 std::string compression, std::string useTls, std::string port, std::string host,
                                 std::string path, std::string soapAction, std::string envelopeAttributes,
                                 std::string operation, std::string itemSeparator, std::string valueSeparator,
                                 std::string bodyParameters, std::string replyInstruction) {
  m_arrSoapWritten.clear();
  SetLastError({});
  // Any version text other than exactly "1.1" selects the SOAP 1.2 prefix and content type.
  const bool soap11 = soapVersion == "1.1";
  const std::string prefix = soap11 ? "soap:" : "soap12:";
  const std::optional<int32_t> portNumber = vp::ParseInt32(port);
  if (!portNumber || *portNumber < 1 || *portNumber > 65535 || !IsPlainHostName(host)) {
    SetLastError("invalid host or port");
    return -1;
  }
  // A path without a leading slash gains one, so "svc" becomes "/svc". Bytes up to and including
  // blank are then refused, so the path cannot add a space or a line break to the request line.
  if (path.empty() || path.front() != '/') path = "/" + path;
  if (std::any_of(path.begin(), path.end(), [](char c) { return static_cast<unsigned char>(c) <= 0x20; })) {
    SetLastError("invalid request path");
    return -1;
  }

  vp::CVekXmlDocument doc;
  if (!doc.CreateNew(prefix + "Envelope")) return -1;
  vp::CVekXmlNode root = doc.GetRoot();
  ParseEnvelopeAttributes(envelopeAttributes, root);
  vp::CVekXmlNode body = root.AppendChild(prefix + "Body");
  vp::CVekXmlNode call = body.AppendChild(operation);
  if (call.IsNull()) {
    SetLastError("invalid operation element: " + operation);
    return -1;
  }
  ParseBodyElements(bodyParameters, call, itemSeparator, valueSeparator);
  const std::optional<std::string> xml = doc.Serialize(charset);
  if (!xml) {
    SetLastError("unknown character set: " + charset);
    return -1;
  }

  CVekSoapExchange exchange;
  exchange.url = (IsWord(useTls, "true") ? "https://" : "http://") + host + ":" + std::to_string(*portNumber) + path;
  exchange.get = IsWord(method, "get");
  // Any text other than "false", in any case, accepts a compressed reply.
  exchange.acceptCompressed = !IsWord(compression, "false");
  exchange.user = user;
  exchange.password = password;
  const std::string named = IsWord(sendCharset, "true") ? charset : std::string("utf-8");
  exchange.headers = {std::string("Content-Type: ") + (soap11 ? "text/xml" : "application/soap+xml") +
                          "; charset=" + named,
                      "SOAPAction: " + RemoveChars(soapAction, "\r\n")};
  exchange.body = *xml;
  long status = 0;
  std::string reply;
  // A failed transfer returns -1 before the reply is looked at; a completed one is processed and
  // returns its status, even when that status is an error.
  if (!SendSoap(exchange, status, reply)) return -1;
  ProcessResponse(reply, replyInstruction);
  return static_cast<int>(status);
}
