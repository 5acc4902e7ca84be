#pragma once
// A byte buffer that is kept from frame to frame: its first growth makes it 64 KiB, later growth
// doubles it until the asked size fits, and it never shrinks, so a steady stream allocates nothing.
#include <cstddef>
#include <cstdint>

namespace desk {

class GrowBuffer {
  public:
    static constexpr size_t kFirstCapacity = 64 * 1024;

    GrowBuffer() = default;
    GrowBuffer(const GrowBuffer&) = delete;
    GrowBuffer& operator=(const GrowBuffer&) = delete;
    ~GrowBuffer();

    // The capacity the buffer grows to from `have` so that `need` bytes fit (have when they already
    // fit). 0 when no capacity can hold them.
    static size_t next_capacity(size_t have, size_t need);

    // False when memory cannot grow; contents and capacity are unchanged then.
    [[nodiscard]] bool reserve(size_t need);
    [[nodiscard]] bool append(const uint8_t* bytes, size_t n);
    void clear() { size_ = 0; }

    const uint8_t* data() const { return data_; }
    size_t size() const { return size_; }
    size_t capacity() const { return capacity_; }
    bool empty() const { return size_ == 0; }

  private:
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
};

}  // namespace desk
