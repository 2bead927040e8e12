// The list of car entries on one lane (TrafficLaneData::ActiveAIVehicles): a vector
// with room for two entries inside the lane record itself, so the movement pass
// reads a lane and its first cars from neighbouring cache lines; a lane with more
// cars keeps them in one heap block. Entries stay in the order they joined.
//
// While the lane belongs to the active map the list also keeps the manager's dense
// per-lane occupancy up to date (Bind): the lane's count, and its bit in a bitset of
// the lanes that hold cars, which is how the passes find occupied lanes without
// reading the records of empty ones: every change of the list, by the manager or by
// hand (tests, tools), updates both. A lane holds at most kMaxEntries cars.
#pragma once

#include "platform/scene/fields.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <type_traits>

// The dense occupancy of a run of lanes, by slot: each lane's entry count, a bit per
// lane (slot % 64 of word slot / 64) set while the lane holds entries, and one in
// `heapBits` (when given) set while it holds more than its record keeps inline.
struct LaneOccupancy {
    uint32_t* count = nullptr;
    uint64_t* bits = nullptr;
    uint64_t* heapBits = nullptr;
};

template <class T>
class LaneEntryList {
    static_assert(std::is_trivially_copyable_v<T>, "entries are moved with memcpy");

public:
    static constexpr uint32_t kInline = 2;
    static constexpr uint32_t kMaxEntries = 32768;
    using value_type = T;
    using iterator = T*;
    using const_iterator = const T*;

    LaneEntryList() = default;
    LaneEntryList(const LaneEntryList& o) { assign(o.m_data, o.m_size); }
    // A move carries the occupancy binding with the entries (a lane record relocated);
    // a move assignment keeps this list's own binding and leaves o empty.
    LaneEntryList(LaneEntryList&& o) noexcept {
        take(o);
        m_occ = o.m_occ;
        m_slot = o.m_slot;
        o.m_occ = nullptr;
    }
    LaneEntryList& operator=(const LaneEntryList& o) {
        if (this != &o) {
            m_size = 0;
            assign(o.m_data, o.m_size);
        }
        return *this;
    }
    LaneEntryList& operator=(LaneEntryList&& o) noexcept {
        if (this != &o) {
            release();
            take(o);
            sync();
            o.sync();
        }
        return *this;
    }
    ~LaneEntryList() { release(); }

    size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    T* data() { return m_data; }
    const T* data() const { return m_data; }
    T& operator[](size_t i) { return m_data[i]; }
    const T& operator[](size_t i) const { return m_data[i]; }
    T& front() { return m_data[0]; }
    const T& front() const { return m_data[0]; }
    T& back() { return m_data[m_size - 1]; }
    const T& back() const { return m_data[m_size - 1]; }
    iterator begin() { return m_data; }
    iterator end() { return m_data + m_size; }
    const_iterator begin() const { return m_data; }
    const_iterator end() const { return m_data + m_size; }

    void push_back(const T& v) {
        if (m_size == m_cap) grow();
        m_data[m_size++] = v;
        sync();
    }
    void pop_back() {
        --m_size;
        sync();
    }
    iterator erase(const_iterator at) {
        const size_t i = size_t(at - m_data);
        std::memmove(static_cast<void*>(m_data + i), m_data + i + 1, (m_size - i - 1) * sizeof(T));
        --m_size;
        sync();
        return m_data + i;
    }
    void clear() {
        m_size = 0;
        sync();
    }
    void resize(size_t n) {
        while (m_cap < n) grow();
        for (size_t i = m_size; i < n; ++i) new (&m_data[i]) T();
        m_size = uint16_t(n);
        sync();
    }

    // Keeps slot `slot` of `occ` (its count and bit) up to date from now on (nullptr: no
    // longer). `occ` must outlive the binding.
    void Bind(const LaneOccupancy* occ, uint32_t slot) {
        m_occ = occ;
        m_slot = slot;
        sync();
    }

private:
    void sync() {
        if (!m_occ) return;
        m_occ->count[m_slot] = m_size;
        uint64_t& word = m_occ->bits[m_slot >> 6];
        const uint64_t bit = uint64_t(1) << (m_slot & 63);
        word = m_size != 0 ? (word | bit) : (word & ~bit);
        if (uint64_t* heap = m_occ->heapBits) {
            uint64_t& h = heap[m_slot >> 6];
            h = m_size > kInline ? (h | bit) : (h & ~bit);
        }
    }
    bool onHeap() const { return m_data != inlineData(); }
    T* inlineData() { return std::launder(reinterpret_cast<T*>(m_inline)); }
    const T* inlineData() const { return std::launder(reinterpret_cast<const T*>(m_inline)); }
    void grow() {
        if (m_cap >= kMaxEntries) throw std::length_error("a lane holds at most 32768 cars");
        const uint32_t cap = uint32_t(m_cap) * 2;
        T* p = static_cast<T*>(std::malloc(size_t(cap) * sizeof(T)));
        if (!p) throw std::bad_alloc();
        std::memcpy(static_cast<void*>(p), m_data, m_size * sizeof(T));
        if (onHeap()) std::free(m_data);
        m_data = p;
        m_cap = uint16_t(cap);
    }
    void assign(const T* from, size_t n) {
        while (m_cap < n) grow();
        if (n) std::memcpy(static_cast<void*>(m_data), from, n * sizeof(T));
        m_size = uint16_t(n);
        sync();
    }
    void release() {
        if (onHeap()) std::free(m_data);
        m_data = inlineData();
        m_cap = kInline;
        m_size = 0;
    }
    // Takes o's entries; o is left empty (its occupancy binding untouched).
    void take(LaneEntryList& o) {
        if (o.onHeap()) {
            m_data = o.m_data;
            m_cap = o.m_cap;
        } else {
            m_data = inlineData();
            m_cap = kInline;
            std::memcpy(static_cast<void*>(m_data), o.m_data, o.m_size * sizeof(T));
        }
        m_size = o.m_size;
        o.m_data = o.inlineData();
        o.m_cap = kInline;
        o.m_size = 0;
    }

    T* m_data = inlineData();
    const LaneOccupancy* m_occ = nullptr;
    uint32_t m_slot = 0;
    uint16_t m_size = 0;
    uint16_t m_cap = kInline;
    alignas(T) unsigned char m_inline[kInline * sizeof(T)];

public:
    // Where the first inline entry ends, from the start of the list (for layout checks).
    static constexpr size_t kFirstInlineEnd = 2 * sizeof(void*) + sizeof(uint32_t) + 2 * sizeof(uint16_t) + sizeof(T);
};

namespace platform::detail {
template <class T>
struct FieldTypeOf<LaneEntryList<T>> {
    static constexpr FieldType make() {
        FieldType t;
        t.kind = FieldType::Kind::List;
        t.element = &kFieldType<T>;
        t.elementSize = sizeof(T);
        t.size = [](const void* p) { return static_cast<const LaneEntryList<T>*>(p)->size(); };
        t.data = [](const void* p) -> void* {
            return const_cast<T*>(static_cast<const LaneEntryList<T>*>(p)->data());
        };
        t.readList = [](void* p, size_t n, bool (*fill)(void*, void*, size_t), void* ctx) {
            LaneEntryList<T> out;
            out.resize(n);
            for (size_t i = 0; i < n; ++i)
                if (!fill(ctx, &out[i], i)) return false;
            *static_cast<LaneEntryList<T>*>(p) = static_cast<const LaneEntryList<T>&>(out);
            return true;
        };
        return t;
    }
};
}  // namespace platform::detail
