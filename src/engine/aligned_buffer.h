// Owned, aligned, non-copyable arrays for the engine's buffers (time buffers, FFT buffers, the
// streaming detectors' tile and lane state), and the allocator they come from.
//
// The engine makes these buffers at initialisation, never per block, per measurement or for a
// measurement time. An allocation can fail: Allocate then returns false and leaves the buffer
// empty, and the caller prints "Not Enough Mem!\n" and refuses the configuration. No exception
// leaves these types. Tests hand in an allocator that fails on purpose.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <utility>

namespace zum::engine {

// Where the engine's buffers come from. Thread-safe: any thread may allocate.
class BufferAllocator {
  public:
    static constexpr size_t kAlignment = 64;  // a cache line, and room for any vector width

    virtual ~BufferAllocator() = default;
    // `bytes` bytes aligned to kAlignment, not initialised; nullptr when there is no memory.
    virtual void* Allocate(size_t bytes);
    // Returns a block from Allocate (nullptr is ignored).
    virtual void Release(void* block);

    // The allocator that takes memory from the heap. Stateless, shared by every user.
    static BufferAllocator& Heap();
};

// `count` elements of a trivial type T, aligned to BufferAllocator::kAlignment. Empty until
// Allocate succeeds. Elements are not initialised. Movable, not copyable.
template <class T>
class AlignedBuffer {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

  public:
    AlignedBuffer() = default;
    ~AlignedBuffer() { Reset(); }
    AlignedBuffer(const AlignedBuffer&) = delete;
    AlignedBuffer& operator=(const AlignedBuffer&) = delete;
    AlignedBuffer(AlignedBuffer&& other) noexcept { *this = std::move(other); }
    AlignedBuffer& operator=(AlignedBuffer&& other) noexcept {
        if (this != &other) {
            Reset();
            data_ = std::exchange(other.data_, nullptr);
            size_ = std::exchange(other.size_, 0);
            allocator_ = std::exchange(other.allocator_, nullptr);
        }
        return *this;
    }

    // Frees what the buffer held, then takes room for `count` elements. False (and the buffer
    // empty) when the allocator has no memory or the byte count does not fit in size_t.
    // A count of 0 succeeds with an empty buffer.
    bool Allocate(size_t count, BufferAllocator& allocator = BufferAllocator::Heap()) {
        Reset();
        if (count == 0) return true;
        if (count > std::numeric_limits<size_t>::max() / sizeof(T)) return false;
        void* block = allocator.Allocate(count * sizeof(T));
        if (block == nullptr) return false;
        data_ = static_cast<T*>(block);
        size_ = count;
        allocator_ = &allocator;
        return true;
    }

    // Frees the elements; the buffer is empty afterwards.
    void Reset() {
        if (data_ != nullptr) allocator_->Release(data_);
        data_ = nullptr;
        size_ = 0;
        allocator_ = nullptr;
    }

    T* data() { return data_; }
    const T* data() const { return data_; }
    size_t size() const { return size_; }
    size_t bytes() const { return size_ * sizeof(T); }
    bool empty() const { return size_ == 0; }
    T& operator[](size_t i) { return data_[i]; }
    const T& operator[](size_t i) const { return data_[i]; }

  private:
    T* data_ = nullptr;
    size_t size_ = 0;
    BufferAllocator* allocator_ = nullptr;
};

}  // namespace zum::engine
