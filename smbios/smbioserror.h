// Exceptions of the SMBIOS reader. Each one carries its text inside the
// object, so throwing and copying never allocate.
#pragma once

#include <cstdarg>
#include <exception>
#include <string>

namespace vesm::smbios::error {

class BaseError : public std::exception {
public:
    explicit BaseError(const std::string& text);
    explicit BaseError(const std::exception& other);
    explicit BaseError(const char* format, ...) __attribute__((format(printf, 2, 3)));
    virtual ~BaseError() = 0;

    const char* what() const noexcept override;

protected:
    BaseError();
    void formatVaList(const char* format, va_list args);

    // 1023 bytes of formatted text at most, and the last byte always NUL.
    char message[1024];
};

class LogicError : public BaseError {
public:
    explicit LogicError(const std::string& text);
    explicit LogicError(const std::exception& other);
    explicit LogicError(const char* format, ...) __attribute__((format(printf, 2, 3)));
    ~LogicError() override;
};

class RuntimeError : public BaseError {
public:
    explicit RuntimeError(const std::string& text);
    explicit RuntimeError(const std::exception& other);
    explicit RuntimeError(const char* format, ...) __attribute__((format(printf, 2, 3)));
    ~RuntimeError() override;
};

}  // namespace vesm::smbios::error
