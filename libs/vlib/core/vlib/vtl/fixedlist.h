#pragma once
// Doubly linked list with a fixed number of nodes inside the container: it never allocates.
// The list is circular through an end sentinel; free nodes are chained through Next.

#include <cstddef>
#include <iterator>
#include <new>
#include <type_traits>
#include <utility>

#include "vlib/vtl/vtlreport.h"

namespace VTL {

template <class T, size_t Capacity, int Category = 0>
class fixedlist {
    static_assert(Capacity > 0, "a fixed list needs at least one node");
    static_assert(std::is_default_constructible_v<T>, "the end sentinel holds a default value");

    struct Node {
        Node* Prev = nullptr;
        Node* Next = nullptr;
        alignas(T) unsigned char Storage[sizeof(T)];

        T& Value() { return *std::launder(reinterpret_cast<T*>(Storage)); }
    };

public:
    using value_type = T;
    using size_type = size_t;
    static constexpr size_t NumElements = Capacity;
    static constexpr int category = Category;

    template <class Ref, class Pointer>
    class basic_iterator {
    public:
        using iterator_category = std::bidirectional_iterator_tag;
        using value_type = T;
        using difference_type = std::ptrdiff_t;
        using pointer = Pointer;
        using reference = Ref;

        basic_iterator() = default;
        explicit basic_iterator(Node* node) : Ptr(node) {}
        template <class R2, class P2>
        basic_iterator(const basic_iterator<R2, P2>& other) : Ptr(other.Ptr) {}

        reference operator*() const { return this->Ptr->Value(); }
        pointer operator->() const { return &this->Ptr->Value(); }
        basic_iterator& operator++() {
            this->Ptr = this->Ptr->Next;
            return *this;
        }
        basic_iterator operator++(int) {
            basic_iterator old = *this;
            this->Ptr = this->Ptr->Next;
            return old;
        }
        basic_iterator& operator--() {
            this->Ptr = this->Ptr->Prev;
            return *this;
        }
        basic_iterator operator--(int) {
            basic_iterator old = *this;
            this->Ptr = this->Ptr->Prev;
            return old;
        }
        template <class R2, class P2>
        bool operator==(const basic_iterator<R2, P2>& other) const {
            return this->Ptr == other.Ptr;
        }
        template <class R2, class P2>
        bool operator!=(const basic_iterator<R2, P2>& other) const {
            return this->Ptr != other.Ptr;
        }

        Node* Ptr = nullptr;
    };
    using iterator = basic_iterator<T&, T*>;
    using const_iterator = basic_iterator<const T&, const T*>;

    fixedlist() { Init(); }

    fixedlist(const fixedlist& other) : fixedlist() {
        for (const T& v : other) push_back(v);
    }

    fixedlist& operator=(const fixedlist& other) {
        if (this != &other) {
            clear();
            for (const T& v : other) push_back(v);
        }
        return *this;
    }

    ~fixedlist() {
        clear();
        End->Value().~T();
    }

    iterator begin() { return iterator(End->Next); }
    const_iterator begin() const { return const_iterator(End->Next); }
    iterator end() { return iterator(End); }
    const_iterator end() const { return const_iterator(End); }

    size_t size() const { return Size; }
    bool empty() const { return Size == 0; }
    static constexpr size_t capacity() { return Capacity; }

    /// Appends value; a full list reports and keeps its elements as they are.
    iterator push_back(const T& value) {
        if (!(Size < NumElements)) VTL_REPORT("Size < NumElements", "Fixedlist is full: cannot push new entry.");
        return insert(end(), value);
    }

    /// Prepends value; a full list reports and keeps its elements as they are.
    iterator push_front(const T& value) {
        if (!(Size < NumElements)) VTL_REPORT("Size < NumElements", "Fixedlist is full: cannot push new entry.");
        return insert(begin(), value);
    }

    /// Links a copy of value in front of position; returns it, or end when the list is full.
    iterator insert(const_iterator position, const T& value) {
        if (!(Size < NumElements) || !FreeListHead) {
            VTL_REPORT("Size < NumElements",
                       "Overflow error: argument to fixedlist::insert() would exceed initial capacity.");
            return end();
        }
        Node* node = FreeListHead;
        ::new (static_cast<void*>(node->Storage)) T(value);
        FreeListHead = node->Next;
        Node* next = position.Ptr;
        node->Next = next;
        node->Prev = next->Prev;
        next->Prev->Next = node;
        next->Prev = node;
        ++Size;
        return iterator(node);
    }

    void pop_back() {
        if (!(Size > 0)) VTL_REPORT("Size > 0", "Fixedlist is empty: nothing to pop.");
        erase(const_iterator(End->Prev));
    }

    void pop_front() {
        if (!(Size > 0)) VTL_REPORT("Size > 0", "Fixedlist is empty: nothing to pop.");
        erase(const_iterator(End->Next));
    }

    /// Unlinks the element at position and returns the one after it. An empty list or the
    /// end position reports and changes nothing.
    iterator erase(const_iterator position) {
        bool bad = false;
        if (!(Size > 0)) {
            VTL_REPORT("Size > 0", "Fixedlist is empty: nothing to erase.");
            bad = true;
        }
        if (!(position.Ptr != End) || !position.Ptr) {
            VTL_REPORT("position.Ptr != End", "Iterator out of bounds for fixedlist::erase()");
            bad = true;
        }
        if (bad) return end();
        Node* node = position.Ptr;
        Node* next = node->Next;
        node->Prev->Next = next;
        next->Prev = node->Prev;
        node->Value().~T();
        node->Prev = nullptr;
        node->Next = FreeListHead;
        FreeListHead = node;
        --Size;
        return iterator(next);
    }

    /// The first element; an empty list reports and hands out a default value instead.
    T& front() {
        if (!(Size > 0)) VTL_REPORT("Size > 0", "Fixedlist is empty: nothing to return.");
        return End->Next->Value();
    }
    const T& front() const { return const_cast<fixedlist*>(this)->front(); }

    T& back() {
        if (!(Size > 0)) VTL_REPORT("Size > 0", "Fixedlist is empty: nothing to return.");
        return End->Prev->Value();
    }
    const T& back() const { return const_cast<fixedlist*>(this)->back(); }

    /// Returns every element to the free list, first to last, so the former last element
    /// heads the free list afterwards.
    void clear() {
        Node* node = End->Next;
        while (node != End) {
            Node* next = node->Next;
            node->Value().~T();
            node->Prev = nullptr;
            node->Next = FreeListHead;
            FreeListHead = node;
            node = next;
        }
        End->Next = End;
        End->Prev = End;
        Size = 0;
    }

private:
    void Init() {
        for (size_t i = 0; i < Capacity; ++i) {
            Nodes[i].Prev = nullptr;
            Nodes[i].Next = i + 1 < Capacity ? &Nodes[i + 1] : nullptr;
        }
        End = &Nodes[Capacity];
        ::new (static_cast<void*>(End->Storage)) T();
        End->Next = End;
        End->Prev = End;
        FreeListHead = &Nodes[0];
        Size = 0;
    }

    Node Nodes[Capacity + 1];  ///< the last one is the end sentinel
    size_t Size = 0;
    Node* End = nullptr;
    Node* FreeListHead = nullptr;
};

}  // namespace VTL
