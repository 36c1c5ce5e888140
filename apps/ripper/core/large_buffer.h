// Room for the big buffers of a rip (a track's audio, an encoded file) taken in huge pages: every
// fresh 4 KiB page costs a page fault, which on a virtual machine is dear, while a 2 MiB page costs one.
#pragma once

#include <cstddef>
#include <vector>

namespace sonvella::ripper {

// Asks the system to back [data, data + bytes) with huge pages where it can; only pages not yet
// touched benefit. Small ranges and refusals are ignored. Any thread; takes no lock.
void prefer_huge_pages(void* data, std::size_t bytes) noexcept;

// Makes room for at least `count` elements, keeping the contents; fresh room of a few MiB or more
// is asked for in huge pages before anything touches it. Throws what the allocation throws.
template <class T>
void reserve_large(std::vector<T>& buffer, std::size_t count) {
  if (buffer.capacity() >= count) return;
  std::vector<T> room;
  room.reserve(count);
  prefer_huge_pages(room.data(), count * sizeof(T));
  room.insert(room.end(), buffer.begin(), buffer.end());
  buffer.swap(room);
}

}  // namespace sonvella::ripper
