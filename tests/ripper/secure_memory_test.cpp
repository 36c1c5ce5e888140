// Memory of a secure read with many doubtful sectors, measured by counting this program's heap.
#include <gtest/gtest.h>

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "apps/ripper/core/drive/disc_image.h"
#include "apps/ripper/core/drive/image.h"
#include "apps/ripper/core/secure.h"

// AddressSanitizer brings its own allocator; counting on top of it would mismatch its records.
// g++ tells of it with __SANITIZE_ADDRESS__, clang only through __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#define SONVELLA_COUNT_HEAP 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SONVELLA_COUNT_HEAP 0
#endif
#endif
#ifndef SONVELLA_COUNT_HEAP
#define SONVELLA_COUNT_HEAP 1
#endif

namespace {
std::atomic<std::size_t> live_bytes{0};
std::atomic<std::size_t> peak_bytes{0};
}  // namespace

#if SONVELLA_COUNT_HEAP
namespace {

void* counted_alloc(std::size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (!p) throw std::bad_alloc();
  const std::size_t now = live_bytes += malloc_usable_size(p);
  std::size_t peak = peak_bytes.load();
  while (now > peak && !peak_bytes.compare_exchange_weak(peak, now)) {
  }
  return p;
}

void counted_free(void* p) noexcept {
  if (!p) return;
  live_bytes -= malloc_usable_size(p);
  std::free(p);
}

}  // namespace

void* operator new(std::size_t size) { return counted_alloc(size); }
void* operator new[](std::size_t size) { return counted_alloc(size); }
void operator delete(void* p) noexcept { counted_free(p); }
void operator delete[](void* p) noexcept { counted_free(p); }
void operator delete(void* p, std::size_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_free(p); }
#endif

namespace sonvella::ripper {
namespace {

TEST(SecureReadMemory, TenThousandDoubtfulSectorsStayBounded) {
  if (!SONVELLA_COUNT_HEAP) GTEST_SKIP() << "the heap is not counted under AddressSanitizer";
  constexpr std::int64_t kDoubtful = 10000;
  const DiscImage image = DiscImageBuilder().track({.sectors = 10600, .sound = {.kind = SoundKind::silence}}).build();
  ImageDriveOptions options;
  for (std::int64_t s = 300; s < 300 + kDoubtful; ++s) options.jitter[s] = {0, 1, 2, 3, 4, 5, 6, 7};  // every read differs
  ImageDrive drive(image, options);
  const ReadRange range{.start = 200 * 588, .end = 10400 * 588, .discEnd = image.sectors(), .reads = 2};
  const std::size_t range_bytes = static_cast<std::size_t>(range.end - range.start) * 4;

  int passes = 0;
  const ReadProgress progress = [&passes](ReadProgressKind kind, std::uint64_t, std::uint64_t) {
    passes += kind == ReadProgressKind::reread_pass;
    return std::uint8_t{0};
  };
  const std::size_t before = live_bytes.load();
  peak_bytes = before;
  auto result = secure_read(drive, range, std::nullopt, progress);
  const std::size_t peak = peak_bytes.load() - before;
  ASSERT_TRUE(result);
  EXPECT_EQ(result->suspicious.size(), static_cast<std::size_t>(kDoubtful));

  // More than 75 sectors pending ends the re-reads after four passes, so a sector keeps at most six
  // versions (first read, comparison, four re-reads): memory follows the doubtful sectors, with the
  // range's own audio held once.
  EXPECT_EQ(passes, 4);
  const std::size_t per_version = 2352 + 64;
  const std::size_t bound = range_bytes + kDoubtful * 6 * per_version + (16u << 20);
  EXPECT_LE(peak, bound) << "peak " << (peak >> 20) << " MiB, bound " << (bound >> 20) << " MiB";
}

}  // namespace
}  // namespace sonvella::ripper
