// A growable array whose elements never move: storage in fixed chunks, so
// pointers to elements stay valid while it grows (the AI cars keep a pointer
// to their record), and neighbouring ids sit together in memory.
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <utility>
#include <vector>

// Finds element i by division, and grows by adding a chunk of raw storage in which elements are
// built one at a time, so only the table of chunk pointers is ever reallocated. Elements are
// destroyed only all together, by clear, which the destructor also runs. Indexes are not checked,
// and back needs a non-empty array.
template <class T, size_t ChunkSize = 512>
class StableArray {
public:
    StableArray() = default;
    StableArray(const StableArray&) = delete;
    StableArray& operator=(const StableArray&) = delete;
    ~StableArray() { clear(); }

    size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    T& operator[](size_t i) { return slot(i); }
    const T& operator[](size_t i) const { return const_cast<StableArray*>(this)->slot(i); }
    T& back() { return slot(m_size - 1); }
    const T& back() const { return (*this)[m_size - 1]; }

    template <class... A>
    T& emplace_back(A&&... args) {
        // With one chunk of 512, size 512 means full, so the next element opens chunk 1.
        if (m_size == m_chunks.size() * ChunkSize) m_chunks.emplace_back(new Storage[ChunkSize]);
        T* p = ::new (static_cast<void*>(&slot(m_size))) T(std::forward<A>(args)...);
        // Counted after construction: if the constructor throws, clear won't destroy an element
        // that was never built.
        ++m_size;
        return *p;
    }
    void push_back(T v) { emplace_back(std::move(v)); }
    void clear() {
        // Chunks are raw bytes, so freeing them alone would not run the elements' destructors.
        for (size_t i = 0; i < m_size; ++i) slot(i).~T();
        m_size = 0;
        m_chunks.clear();
    }

    // Holds an index, so it survives growth; comparison ignores the array.
    template <class A, class E>
    class Iter {
    public:
        Iter(A* a, size_t i) : m_a(a), m_i(i) {}
        E& operator*() const { return (*m_a)[m_i]; }
        E* operator->() const { return &(*m_a)[m_i]; }
        Iter& operator++() { ++m_i; return *this; }
        bool operator==(const Iter& o) const { return m_i == o.m_i; }
        bool operator!=(const Iter& o) const { return m_i != o.m_i; }
    private:
        A* m_a;
        size_t m_i;
    };
    Iter<StableArray, T> begin() { return {this, 0}; }
    Iter<StableArray, T> end() { return {this, m_size}; }
    Iter<const StableArray, const T> begin() const { return {this, 0}; }
    Iter<const StableArray, const T> end() const { return {this, m_size}; }

private:
    struct alignas(T) Storage {
        unsigned char bytes[sizeof(T)];
    };
    // With the default ChunkSize, element 1030 is chunk 2, place 6.
    T& slot(size_t i) { return *std::launder(reinterpret_cast<T*>(m_chunks[i / ChunkSize][i % ChunkSize].bytes)); }

    std::vector<std::unique_ptr<Storage[]>> m_chunks;
    size_t m_size = 0;
};
