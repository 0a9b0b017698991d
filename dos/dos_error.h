// SPDX-License-Identifier: MIT
// DOS error codes and the small result type every service returns.
#pragma once

#include <cstdint>
#include <utility>
#include <variant>

namespace dos {

// The codes DOS gives in AX with the carry flag set.
enum class DosError : std::uint16_t {
    invalidFunction = 1,
    fileNotFound = 2,
    pathNotFound = 3,
    tooManyOpenFiles = 4,
    accessDenied = 5,
    invalidHandle = 6,
    insufficientMemory = 8,
    invalidAccess = 12,
    invalidData = 13,
    invalidDrive = 15,
    noMoreFiles = 18,
    writeProtected = 19,
    notReady = 21,
    generalFailure = 31,
    sharingViolation = 32,
    lockViolation = 33,
    diskFull = 39,  // DOS itself reports a full disk as a short write; kept for our own callers
    fileExists = 80,
};

// A value or a DOS error, as a service's carry flag and AX would give them.
template <class T>
class DosResult {
public:
    DosResult(T value) : state_(std::move(value)) {}  // NOLINT: implicit by design
    DosResult(DosError error) : state_(error) {}      // NOLINT: implicit by design

    bool ok() const { return std::holds_alternative<T>(state_); }
    explicit operator bool() const { return ok(); }
    const T& value() const { return std::get<T>(state_); }
    T& value() { return std::get<T>(state_); }
    const T& operator*() const { return value(); }
    T& operator*() { return value(); }
    const T* operator->() const { return &value(); }
    T* operator->() { return &value(); }
    DosError error() const { return std::get<DosError>(state_); }

private:
    std::variant<T, DosError> state_;
};

template <>
class DosResult<void> {
public:
    DosResult() = default;
    DosResult(DosError error) : failed_(true), error_(error) {}  // NOLINT: implicit by design

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    DosError error() const { return error_; }

private:
    bool failed_ = false;
    DosError error_ = DosError::generalFailure;
};

}  // namespace dos
