#pragma once
// Binary output of shapes: the two operations a sink implements, and typed writes on top of them.
// Values are written in the machine's (little-endian) byte order, packed, as the engine reads them.

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "shapes/Math.h"
#include "shapes/Memory.h"

namespace shapes {

class StreamOut {
public:
    virtual ~StreamOut() = default;
    /// Appends count bytes from data.
    virtual void WriteBytes(const void* data, std::size_t count) = 0;
    /// True once the sink has failed; later writes may be dropped.
    virtual bool IsFailed() const = 0;

    /// Writes a plain value as its bytes.
    template <class T>
    void Write(const T& value) {
        static_assert(std::is_trivially_copyable_v<T>);
        WriteBytes(&value, sizeof(T));
    }
};

/// Sink that collects the bytes in memory (tests, sizing).
class MemoryStreamOut final : public StreamOut {
public:
    void WriteBytes(const void* data, std::size_t count) override;
    bool IsFailed() const override { return false; }
    const unsigned char* Data() const { return data_.data(); }
    std::size_t Size() const { return data_.size(); }

private:
    Array<unsigned char> data_;
};

}  // namespace shapes
