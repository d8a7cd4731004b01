// The engine's error object. A file source creates it on the heap from a
// transfer error text and hands it to the updater's observers (OnError); when
// no observer marks it handled the source throws it to its caller, otherwise
// the source deletes it and goes on.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

class CVekUpdaterException : public std::exception {
 public:
  // `code` is accepted for the callers' sake and not kept.
  CVekUpdaterException(const std::string& message, uint32_t code);
  CVekUpdaterException(const CVekUpdaterException&) = default;
  CVekUpdaterException& operator=(const CVekUpdaterException&) = default;
  ~CVekUpdaterException() override;

  // Copies the message into `buffer` of `bufferSize` bytes, cut to fit (never
  // inside a UTF-8 sequence) and always terminated by NUL. `helpContext` is
  // ignored. False only when there is no buffer to write to (null or size 0).
  virtual bool GetErrorMessage(char* buffer, unsigned int bufferSize, unsigned int* helpContext = nullptr) const;
  // A copy of the message.
  std::string GetErrorMessage() const;

  const char* what() const noexcept override;

 private:
  std::string m_strMessage;
};
