// The audio fingerprint: SHA-1 of the encoded packets of a file's default audio stream, exactly as
// the container holds them, without decoding. Tags, cover art and other metadata are not part of
// it, so rewriting tags keeps it while any change to the audio changes it.
#pragma once
#include <expected>
#include <filesystem>
#include <string>

namespace sonvella {

// 40 lowercase hexadecimal digits, or a failure's sentence: the system's text when the file can't
// be opened, "Can't read the audio: ..." when no container reader knows it, "No audio in the file"
// without an audio stream or packets, FFmpeg's text when a packet can't be read, read_stopped_text
// (common/thread_stop.h) once the thread's stop is asked. Any thread; keeps nothing between calls.
std::expected<std::string, std::string> audio_fingerprint(const std::filesystem::path& path);

}  // namespace sonvella
