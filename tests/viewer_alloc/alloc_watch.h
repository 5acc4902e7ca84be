#pragma once
// The largest single allocation through operator new while a test watches. This executable
// replaces every form of operator new and delete with malloc and free.
#include <cstddef>

namespace alloc_watch {

void start();
// Stops watching; the largest allocation seen since start.
size_t stop();

}  // namespace alloc_watch
