/*
 * Defines the exception classes declared in the header. Every constructor first zeroes the message
 * buffer through the protected default constructor, then copies or formats text into it under a
 * byte limit, so what() always returns a NUL-terminated string held inside the object.
 */
#include "smbioserror.h"

#include <cstdio>
#include <cstring>

namespace vesm::smbios::error {

namespace {
// The size passed to snprintf, so at most formatLimit - 1 characters are written plus a NUL; the
// index formatLimit is the buffer's last byte.
constexpr size_t formatLimit = 1023;
}

BaseError::BaseError() { std::memset(message, 0, sizeof message); }

BaseError::BaseError(const std::string& text) : BaseError() {
    // Empty text keeps the zeroed buffer, so what() gives an empty string.
    if (text.empty()) return;
    std::snprintf(message, formatLimit, "%s", text.c_str());
    message[formatLimit] = '\0';
}

BaseError::BaseError(const std::exception& other) : BaseError() {
    std::snprintf(message, formatLimit, "%s", other.what());
    message[formatLimit] = '\0';
}

BaseError::BaseError(const char* format, ...) : BaseError() {
    va_list args;
    va_start(args, format);
    formatVaList(format, args);
    va_end(args);
}

BaseError::~BaseError() = default;

void BaseError::formatVaList(const char* format, va_list args) {
    std::vsnprintf(message, formatLimit, format, args);
    message[formatLimit] = '\0';
}

const char* BaseError::what() const noexcept { return message; }

LogicError::LogicError(const std::string& text) : BaseError(text) {}
LogicError::LogicError(const std::exception& other) : BaseError(other) {}
// A variadic argument list can't be forwarded to BaseError's variadic constructor, so each
// subclass repeats va_start and formats through formatVaList.
LogicError::LogicError(const char* format, ...) {
    va_list args;
    va_start(args, format);
    formatVaList(format, args);
    va_end(args);
}
LogicError::~LogicError() = default;

RuntimeError::RuntimeError(const std::string& text) : BaseError(text) {}
RuntimeError::RuntimeError(const std::exception& other) : BaseError(other) {}
RuntimeError::RuntimeError(const char* format, ...) {
    va_list args;
    va_start(args, format);
    formatVaList(format, args);
    va_end(args);
}
RuntimeError::~RuntimeError() = default;

}  // namespace vesm::smbios::error
