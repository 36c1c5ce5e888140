/*
 * Turns CD samples into a complete MP3 in memory: an ID3 tag first, then the frames LAME produces.
 * Control runs from `encode_mp3` to `lame_once`, whose first call has `load_lame` open the shared
 * library and fill a table of function pointers that later encodes share. Each encode opens its
 * own LAME handle and keeps to LAME's order: settings, `init_params`, samples, flush, and only
 * then the final tag frame, which is written back over the start of the stream.
 */
#include "apps/ripper/core/mp3.h"

#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "apps/ripper/core/large_buffer.h"
#include "platform/program_file.h"

namespace sonvella::ripper {
namespace {

// LAME's handle is opaque to us; its functions are declared here as the library exports them.
using LameHandle = void*;

// `dlsym` returns untyped addresses, so nothing checks these signatures against the loaded
// library; a wrong one would still compile and then misbehave when called.
struct Lame {
  LameHandle (*init)();
  int (*close)(LameHandle);
  int (*set_num_channels)(LameHandle, int);
  int (*set_in_samplerate)(LameHandle, int);
  int (*set_brate)(LameHandle, int);
  int (*set_vbr)(LameHandle, int);
  int (*set_vbr_quality)(LameHandle, float);
  int (*set_quality)(LameHandle, int);
  int (*set_write_vbr_tag)(LameHandle, int);
  void (*set_write_id3tag_automatic)(LameHandle, int);
  int (*init_params)(LameHandle);
  int (*encode_buffer_interleaved)(LameHandle, short*, int, unsigned char*, int);
  int (*encode_flush)(LameHandle, unsigned char*, int);
  std::size_t (*get_lametag_frame)(LameHandle, unsigned char*, std::size_t);
};

constexpr int vbr_off = 0;
constexpr int vbr_default = 4;
constexpr std::size_t chunk_samples = 16384;
// Room for one encode call: LAME's worst case is 1.25 bytes per stereo frame plus 7200, and a
// chunk of 16384 interleaved values is 8192 frames, so 8192 * 1.25 + 7200 = 17440. A larger
// `chunk_samples` needs a larger buffer here.
constexpr std::size_t output_size = 17440;
constexpr std::size_t lametag_size = 2880;

template <typename Function>
bool resolve(void* module, const char* name, Function& target, std::string& missing) {
  // The first absent name sticks: if `lame_close` is absent, the twelve calls after it return here
  // and the error names `lame_close`.
  if (!missing.empty()) return false;
  void* symbol = dlsym(module, name);
  if (!symbol) {
    missing = name;
    return false;
  }
  target = reinterpret_cast<Function>(symbol);
  return true;
}

std::expected<Lame, std::string> load_lame(const LameSearch& search) {
  std::vector<std::filesystem::path> candidates;
  if (search.variable) candidates.push_back(*search.variable);
  if (search.program_folder) {
    candidates.push_back(*search.program_folder / lame_library_name);
    candidates.push_back(*search.program_folder / "resources" / lame_library_name);
  }
  std::string target;
  for (const auto& candidate : candidates) {
    // With the error-code overload, a path that can't be examined counts as absent instead of
    // throwing.
    std::error_code error;
    if (!candidate.empty() && std::filesystem::exists(candidate, error)) {
      target = candidate.string();
      break;
    }
  }
  void* module = nullptr;
  if (!target.empty()) {
    module = dlopen(target.c_str(), RTLD_NOW | RTLD_LOCAL);
    // A file that exists but won't load ends the search; neither the later candidates nor the
    // system loader is tried after it.
    if (!module) {
      const char* why = dlerror();
      return std::unexpected(fmt::format("dlopen failed ({})", why ? why : "no reason given"));
    }
  } else if (search.system_loader) {
    module = dlopen(std::string(lame_library_name).c_str(), RTLD_NOW | RTLD_LOCAL);
  }
  if (!module) return std::unexpected(std::string("The MP3 encoder (LAME) is missing"));

  Lame lame{};
  std::string missing;
  resolve(module, "lame_init", lame.init, missing);
  resolve(module, "lame_close", lame.close, missing);
  resolve(module, "lame_set_num_channels", lame.set_num_channels, missing);
  resolve(module, "lame_set_in_samplerate", lame.set_in_samplerate, missing);
  resolve(module, "lame_set_brate", lame.set_brate, missing);
  resolve(module, "lame_set_VBR", lame.set_vbr, missing);
  resolve(module, "lame_set_VBR_quality", lame.set_vbr_quality, missing);
  resolve(module, "lame_set_quality", lame.set_quality, missing);
  resolve(module, "lame_set_bWriteVbrTag", lame.set_write_vbr_tag, missing);
  resolve(module, "lame_set_write_id3tag_automatic", lame.set_write_id3tag_automatic, missing);
  resolve(module, "lame_init_params", lame.init_params, missing);
  resolve(module, "lame_encode_buffer_interleaved", lame.encode_buffer_interleaved, missing);
  resolve(module, "lame_encode_flush", lame.encode_flush, missing);
  resolve(module, "lame_get_lametag_frame", lame.get_lametag_frame, missing);
  if (!missing.empty()) {
    // No pointer from a partly filled table leaves this function, so the library can be unloaded
    // again.
    dlclose(module);
    return std::unexpected(fmt::format("dlsym failed ({})", missing));
  }
  return lame;  // the module stays loaded for the life of the process
}

// Filled by the first MP3 encode; a failed load stays too, until the program restarts.
const std::expected<Lame, std::string>& lame_once(const LameSearch* search) {
  // One thread initialises a function-local static while others wait, so two first encodes can't
  // both load the library. The table's address then stays fixed, which lets `LameClose` keep a
  // pointer to it.
  static const std::expected<Lame, std::string> cell = load_lame(search ? *search : default_lame_search());
  return cell;
}

struct LameClose {
  const Lame* lame;
  void operator()(void* handle) const { lame->close(handle); }
};

}  // namespace

LameSearch default_lame_search() {
  LameSearch search;
  // A variable that is set but empty counts as not set.
  if (const char* value = std::getenv("SONVELLA_LAME"); value && *value) search.variable = std::filesystem::path(value);
  if (auto program = platform::program_file_path(); program && program->has_parent_path()) {
    search.program_folder = program->parent_path();
  }
  return search;
}

std::expected<Bytes, std::string> encode_mp3(std::span<const std::uint8_t> pcm, Mp3Quality quality,
                                             const TagList& tags, const std::optional<Cover>& cover,
                                             const LameSearch* search) {
  Bytes file = build_id3_tag(tags, cover);
  const auto& loaded = lame_once(search);
  if (!loaded) return std::unexpected(loaded.error());
  const Lame& lame = *loaded;

  // Owning the handle here closes it on the early returns below as well; a null from `init` never
  // reaches the deleter.
  std::unique_ptr<void, LameClose> handle(lame.init(), LameClose{&lame});
  if (!handle) return std::unexpected(std::string("The MP3 encoder didn't start"));
  auto* h = handle.get();
  lame.set_num_channels(h, 2);
  lame.set_in_samplerate(h, 44100);
  lame.set_quality(h, 2);
  lame.set_write_vbr_tag(h, 1);
  // `file` already begins with the ID3 tag, so LAME is kept from writing one itself. The overwrite
  // at the end counts on LAME's tag frame being the first thing after `tag_size`.
  lame.set_write_id3tag_automatic(h, 0);
  switch (quality) {
    case Mp3Quality::cbr320: lame.set_vbr(h, vbr_off); lame.set_brate(h, 320); break;
    case Mp3Quality::v0: lame.set_vbr(h, vbr_default); lame.set_vbr_quality(h, 0.0f); break;
    case Mp3Quality::cbr256: lame.set_vbr(h, vbr_off); lame.set_brate(h, 256); break;
    case Mp3Quality::cbr192: lame.set_vbr(h, vbr_off); lame.set_brate(h, 192); break;
  }
  if (lame.init_params(h) < 0) return std::unexpected(std::string("The MP3 encoder refused its settings"));

  const std::size_t samples = pcm.size() / 2;
  const std::size_t tag_size = file.size();
  reserve_large(file, tag_size + samples / 6);
  std::array<unsigned char, output_size> output{};
  std::vector<short> chunk(chunk_samples);
  for (std::size_t done = 0; done < samples;) {
    const std::size_t count = std::min(chunk_samples, samples - done);
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t at = (done + i) * 2;
      // The low byte comes first: 0x34 0xFF joins to 0xFF34, which as a signed 16-bit value is
      // -204.
      chunk[i] = static_cast<short>(static_cast<std::uint16_t>(pcm[at] | (pcm[at + 1] << 8)));
    }
    // LAME counts samples per channel, so a full chunk of 16384 values is passed as 8192. Because
    // `chunk_samples` is even, left and right keep their places across chunks; an unpaired value
    // at the very end is dropped by the division.
    int written = lame.encode_buffer_interleaved(h, chunk.data(), static_cast<int>(count / 2), output.data(),
                                                 static_cast<int>(output.size()));
    if (written < 0) return std::unexpected(fmt::format("MP3 encoding failed ({})", written));
    file.insert(file.end(), output.begin(), output.begin() + std::min<std::size_t>(written, output.size()));
    done += count;
  }
  int flushed = lame.encode_flush(h, output.data(), static_cast<int>(output.size()));
  if (flushed > 0) file.insert(file.end(), output.begin(), output.begin() + std::min<std::size_t>(flushed, output.size()));

  // The tag frame with the final counts, delay and padding replaces the placeholder LAME put first.
  std::array<unsigned char, lametag_size> lametag{};
  std::size_t tag_frame = lame.get_lametag_frame(h, lametag.data(), lametag.size());
  // LAME answers 0 when it has no such frame and the needed size when the buffer is too small;
  // either way the stream stays as it is. The last test keeps the copy within the bytes that were
  // encoded after the ID3 tag.
  if (tag_frame >= 1 && tag_frame <= lametag.size() && tag_frame <= file.size() - tag_size) {
    std::copy_n(lametag.begin(), tag_frame, file.begin() + static_cast<std::ptrdiff_t>(tag_size));
  }
  return file;
}

}  // namespace sonvella::ripper
