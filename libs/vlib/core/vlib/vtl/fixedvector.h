#pragma once
// Vector with a fixed capacity whose elements live inside the container.

#include <cstddef>
#include <type_traits>
#include <utility>

#include "vlib/vtl/vtlreport.h"

namespace VTL {

/// Storage policy of fixedvector: Capacity elements in place. A vector that may grow beyond
/// them (Extendable != 0) is not supported by this build.
template <class Vector, class T, size_t Capacity, int Category, int Extendable>
class FixedVectorStorage {
    static_assert(Extendable == 0, "fixed vectors do not grow beyond their capacity");
    static_assert(Capacity > 0, "a fixed vector needs at least one element");

public:
    static constexpr size_t capacity() { return Capacity; }

    /// Whether n elements fit; asking for more than the capacity reports and answers false.
    bool IncreaseCapacity(size_t n) {
        if (n <= Capacity) return true;
        VTL_REPORT("unreachable section",
                   "Trying to increase capacity of non-extendable fixedvector, this should not be "
                   "possible at this point [Zarn]");
        return false;
    }

protected:
    // One slot beyond the capacity takes what an out-of-range access reads or writes, so a
    // reported misuse never touches memory outside the vector.
    T Elements[Capacity + 1] = {};
};

template <class T, size_t Capacity, int Category = 0, int Extendable = 0>
class fixedvector
    : public FixedVectorStorage<fixedvector<T, Capacity, Category, Extendable>, T, Capacity, Category, Extendable> {
    using Storage = FixedVectorStorage<fixedvector, T, Capacity, Category, Extendable>;

public:
    using value_type = T;
    using size_type = size_t;
    using iterator = T*;
    using const_iterator = const T*;

    fixedvector() = default;

    /// count copies of value.
    fixedvector(size_t count, const T& value) { resize(count, value); }

    T* begin() { return this->Elements; }
    const T* begin() const { return this->Elements; }
    T* end() { return this->Elements + Size; }
    const T* end() const { return this->Elements + Size; }
    T* data() { return this->Elements; }
    const T* data() const { return this->Elements; }

    size_t size() const { return Size; }
    bool empty() const { return Size == 0; }
    bool full() const { return Size == Capacity; }

    /// Appends value; a full vector reports and drops it.
    void push_back(const T& value) {
        if (Size == Capacity) {
            VTL_REPORT("unreachable section", "fixedvector is full: cannot push new entry.");
            return;
        }
        this->Elements[Size++] = value;
    }

    void push_back(T&& value) {
        if (Size == Capacity) {
            VTL_REPORT("unreachable section", "fixedvector is full: cannot push new entry.");
            return;
        }
        this->Elements[Size++] = std::move(value);
    }

    /// Element index; an index beyond the size reports and hands out a spare element.
    T& operator[](size_t index) {
        if (!(index < Size)) {
            VTL_REPORT("index < Size", "fixedvector index out of range.");
            this->Elements[Capacity] = T();
            return this->Elements[Capacity];
        }
        return this->Elements[index];
    }

    /// The same for reading; an index beyond the size reports and reads a default value. Nothing
    /// is written, so a const table can be read by several threads at once.
    const T& operator[](size_t index) const {
        if (!(index < Size)) {
            VTL_REPORT("index < Size", "fixedvector index out of range.");
            static const T kDefault{};
            return kDefault;
        }
        return this->Elements[index];
    }

    T& front() { return (*this)[0]; }
    const T& front() const { return (*this)[0]; }
    T& back() { return (*this)[Size ? Size - 1 : Capacity]; }
    const T& back() const { return (*this)[Size ? Size - 1 : Capacity]; }

    /// Sets the size to count; new elements are copies of value. More than the capacity
    /// reports and changes nothing.
    void resize(size_t count, const T& value = T()) {
        if (!this->IncreaseCapacity(count)) return;
        for (size_t i = Size; i < count; ++i) this->Elements[i] = value;
        ResetRange(count, Size);
        Size = count;
    }

    void clear() {
        ResetRange(0, Size);
        Size = 0;
    }

private:
    /// Elements that leave the vector give back what they hold.
    void ResetRange(size_t from, size_t to) {
        if constexpr (!std::is_trivially_destructible_v<T>)
            for (size_t i = from; i < to; ++i) this->Elements[i] = T();
    }

    size_t Size = 0;
};

}  // namespace VTL
