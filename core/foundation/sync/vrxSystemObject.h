#pragma once
// Base of the thread and slot classes: keeps the last system error of an operation.
#include <atomic>
#include <cstdint>
#include <string>

class vrxSystemObject {
public:
    vrxSystemObject() = default;
    virtual ~vrxSystemObject();
    vrxSystemObject(const vrxSystemObject&) = delete;
    vrxSystemObject& operator=(const vrxSystemObject&) = delete;

    // The stored error number (0 when the last operation stored none).
    virtual std::uint32_t GetError() const;
    // The C library's text for the stored error number.
    virtual std::string GetErrorText() const;

protected:
    void SetError(std::uint32_t error) { lastError_.store(error, std::memory_order_relaxed); }

private:
    // Any thread may run an operation and read the error afterwards: atomic.
    std::atomic<std::uint32_t> lastError_{0};
};
