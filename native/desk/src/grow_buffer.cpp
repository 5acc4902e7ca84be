/*
 * Keeps bytes in one heap block that grows by doubling, so that many small appends seldom move the
 * data. An append reserves room first, and a failed one leaves contents and size as they were.
 */
#include "desk/grow_buffer.h"

#include <cstdlib>
#include <cstring>

namespace desk {

GrowBuffer::~GrowBuffer() {
    std::free(data_);
}

size_t GrowBuffer::next_capacity(size_t have, size_t need) {
    if (need <= have) return have;
    size_t cap = have < kFirstCapacity ? kFirstCapacity : have;
    while (cap < need) {
        // Another doubling would overflow. 0 is the failure value, which reserve turns into false.
        if (cap > SIZE_MAX / 2) return 0;
        cap *= 2;
    }
    return cap;
}

bool GrowBuffer::reserve(size_t need) {
    if (need <= capacity_) return true;
    const size_t cap = next_capacity(capacity_, need);
    if (cap == 0) return false;
    // The old pointer stays in data_ until this succeeds, since a failed realloc leaves the old
    // block allocated.
    auto* grown = static_cast<uint8_t*>(std::realloc(data_, cap));
    if (grown == nullptr) return false;
    data_ = grown;
    capacity_ = cap;
    return true;
}

bool GrowBuffer::append(const uint8_t* bytes, size_t n) {
    if (n > SIZE_MAX - size_ || !reserve(size_ + n)) return false;
    // With n at 0 both pointers may be null, which memcpy does not allow.
    if (n != 0) std::memcpy(data_ + size_, bytes, n);
    size_ += n;
    return true;
}

}  // namespace desk
