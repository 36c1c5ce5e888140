// The file commands below a chosen card: looking, reading, making, removing and chunked writes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>

#include "apps/desktop/cards/card_writes.h"
#include "common/text.h"
#include "tests/cards/card_fixture.h"

namespace sonvella {
namespace {

using testing::file_text;
using testing::write_file;
namespace fs = std::filesystem;

class CardFilesTest : public testing::CardFixture {
 protected:
  void SetUp() override { choose_card(); }
  std::string chunk(const std::string& bytes, const std::string& id) {
    return run_bytes("fs_write_chunk", bytes, {{"x-write-id", id}});
  }
  std::string names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    std::string joined;
    for (const auto& name : names) joined += name + ";";
    return joined;
  }
};

TEST_F(CardFilesTest, LookingAtEntries) {
  fs::create_directories(card_ / ".sonvella");
  write_file(card_ / "song.flac", "12345");
  write_file(card_ / "empty", "");
  write_file(card_ / std::string("bad\xff name"), "");

  EXPECT_EQ(run("fs_kind", at("missing/a/b")), "null");
  EXPECT_EQ(run("fs_kind", at("song.flac/inside")), "error: TypeMismatchError: Not a directory (os error 20)");
  EXPECT_EQ(run("fs_size", at("song.flac")), "5");
  EXPECT_EQ(run("fs_size", at("empty")), "0");
  EXPECT_EQ(run("fs_size", at("")), "error: TypeMismatchError: That's a folder");
  EXPECT_EQ(run("fs_size", at("missing")), "error: NotFoundError: No such file or directory (os error 2)");
  EXPECT_EQ(run("fs_list", at("song.flac")), "error: TypeMismatchError: Not a directory (os error 20)");
  EXPECT_EQ(run("fs_list", at("missing")), "error: NotFoundError: No such file or directory (os error 2)");
  EXPECT_EQ(run("fs_list", at(".sonvella")), "[]");

  auto listed = nlohmann::json::parse(run("fs_list", at("")));
  std::sort(listed.begin(), listed.end(), [](const auto& a, const auto& b) { return a["name"] < b["name"]; });
  EXPECT_EQ(listed.dump(), R"([{"kind":"directory","name":".sonvella"},{"kind":"file","name":"bad)" "\xEF\xBF\xBD" R"( name"},)"
                           R"({"kind":"file","name":"empty"},{"kind":"file","name":"song.flac"}])");
}

TEST_F(CardFilesTest, SizesOfManyPathsInOneCall) {
  fs::create_directories(card_ / "Music" / "A");
  write_file(card_ / "Music" / "A" / "01.flac", "12345");
  write_file(card_ / "notes.txt", "");
  const auto sizes = [this](nlohmann::json rels) { return run("fs_sizes", {{"root", card_.string()}, {"rels", std::move(rels)}}); };
  EXPECT_EQ(sizes({"Music/A/01.flac", "notes.txt", "Music/B/02.flac", "Music/A", "notes.txt/01.flac"}),
            R"([5,0,null,{"error":"TypeMismatchError: That's a folder"},)"
            R"json({"error":"TypeMismatchError: Not a directory (os error 20)"}])json");
  EXPECT_EQ(sizes(nlohmann::json::array()), "[]");
  EXPECT_EQ(sizes({"notes.txt", "../outside"}), "error: NotAllowedError: Bad path");
  EXPECT_EQ(sizes({"notes.txt", 3}), "error: invalid args `rels` for command `fs_sizes`: expected a list of texts");
  EXPECT_EQ(run("fs_sizes", {{"root", outside_.string()}, {"rels", {"a"}}}), "error: " + std::string(not_chosen_text));
}

TEST_F(CardFilesTest, ReadingGivesTheBytesOfSmallRegularFilesOnly) {
  const std::string bytes("\xEF\xBB\xBFline\r\n\0end", 13);
  write_file(card_ / "state.json", bytes);
  const auto read = run_call(CommandCall{"fs_read", at("state.json"), {}});
  ASSERT_TRUE(read);
  const auto& got = std::get<Bytes>(read->value);
  EXPECT_EQ(std::string(got.begin(), got.end()), bytes);
  write_file(card_ / "empty", "");
  EXPECT_EQ(run("fs_read", at("empty")), "bytes:0");
  EXPECT_EQ(run("fs_read", at("")), "error: TypeMismatchError: Is a directory (os error 21)");
  EXPECT_EQ(run("fs_read", at("missing")), "error: NotFoundError: No such file or directory (os error 2)");

  // A FIFO would block a pool thread for ever; a huge file would be held whole in memory.
  ASSERT_EQ(::mkfifo((card_ / "pipe").c_str(), 0600), 0);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(run("fs_read", at("pipe")), "error: NotReadableError: That file is too big to read");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  { std::ofstream(card_ / "huge.bin"); }
  fs::resize_file(card_ / "huge.bin", card_read_limit + 1);  // sparse: costs no space
  EXPECT_EQ(run("fs_read", at("huge.bin")), "error: NotReadableError: That file is too big to read");
  fs::resize_file(card_ / "huge.bin", card_read_limit);
  EXPECT_EQ(run("fs_read", at("huge.bin")), "bytes:" + std::to_string(card_read_limit));
}

TEST_F(CardFilesTest, TagsComeFromTheOpenFileWithItsOwnName) {
  write_file(card_ / "01 x.flac", "audio");
  EXPECT_EQ(run("fs_tags", at("01 x.flac")), "null");
  tags_ = CardTags{"T", std::nullopt, "Al", std::nullopt, 3, std::nullopt, 1.5, true};
  EXPECT_EQ(run("fs_tags", at("01 x.flac")),
            R"({"title":"T","artist":null,"album":"Al","albumArtist":null,"trackNo":3,"discNo":null,"duration":1.5,"sonvella":true})");
  EXPECT_EQ(tag_reads_, "audio|01 x.flac;audio|01 x.flac;");
  // Nothing there, a folder or a FIFO: null, and the reader isn't asked.
  ASSERT_EQ(::mkfifo((card_ / "pipe").c_str(), 0600), 0);
  for (const char* rel : {"missing.flac", "", "pipe"}) EXPECT_EQ(run("fs_tags", at(rel)), "null") << rel;
  EXPECT_EQ(tag_reads_, "audio|01 x.flac;audio|01 x.flac;");
}

TEST_F(CardFilesTest, MakingAndRemoving) {
  EXPECT_EQ(run("fs_mkdir", at("Music/A/B")), "null");
  EXPECT_EQ(run("fs_mkdir", at("Music/A/B")), "null");
  EXPECT_EQ(run("fs_mkdir", at("")), "null");
  write_file(card_ / "Music" / "file", "x");
  EXPECT_EQ(run("fs_mkdir", at("Music/file/C")), "error: NotReadableError: File exists (os error 17)");
  EXPECT_EQ(run("fs_mkdir", at("Music/file")), "error: NotReadableError: File exists (os error 17)");

  EXPECT_EQ(run("fs_touch", at("Music/A/new.flac")), "null");
  EXPECT_EQ(fs::file_size(card_ / "Music" / "A" / "new.flac"), 0u);
  const auto written = fs::last_write_time(card_ / "Music" / "file");
  EXPECT_EQ(run("fs_touch", at("Music/file")), "null");
  EXPECT_EQ(file_text(card_ / "Music" / "file"), "x");
  EXPECT_EQ(fs::last_write_time(card_ / "Music" / "file"), written);
  EXPECT_EQ(run("fs_touch", at("Music/A")), "null");
  EXPECT_EQ(run("fs_touch", at("Nowhere/x.flac")), "error: NotFoundError: No such file or directory (os error 2)");

  const auto remove = [&](const std::string& rel, bool recursive) {
    return run("fs_remove", {{"root", card_.string()}, {"rel", rel}, {"recursive", recursive}});
  };
  EXPECT_EQ(remove("", true), "error: NotAllowedError: Won't remove the card itself");
  EXPECT_EQ(remove("./", false), "error: NotAllowedError: Won't remove the card itself");
  EXPECT_EQ(remove("Music", false), "error: InvalidModificationError: Directory not empty (os error 39)");
  EXPECT_EQ(remove("Music/none", false), "error: NotFoundError: No such file or directory (os error 2)");
  EXPECT_EQ(run("fs_remove", {{"root", card_.string()}, {"rel", "Music"}, {"recursive", 0}}),
            "error: invalid args `recursive` for command `fs_remove`: invalid type: integer `0`, expected a boolean");
  EXPECT_EQ(remove("Music/file", true), "null");
  EXPECT_EQ(remove("Music/A/B/", false), "null");
  EXPECT_EQ(remove("Music", true), "null");
  EXPECT_EQ(names_in(card_), "");
}

TEST_F(CardFilesTest, ChunkedWritesReplaceTheTargetOnlyAtClose) {
  fs::create_directories(card_ / "Music");
  write_file(card_ / "Music" / "01.flac", "old");
  EXPECT_EQ(run("fs_write_open", at("Music/01.flac")), "1");
  EXPECT_EQ(run("fs_write_abort", {{"id", 1}}), "null");
  EXPECT_EQ(run("fs_write_open", at("Music/none/01.flac")), "error: NotFoundError: No such file or directory (os error 2)");
  EXPECT_EQ(run("fs_write_open", at(".")), "error: NotAllowedError: Bad path");
  EXPECT_EQ(run("fs_write_open", at("Music/01.flac")), "2");
  EXPECT_EQ(names_in(card_ / "Music"), ".01.flac.sonvella-swap;01.flac;");

  const std::string no_id = "error: InvalidStateError: No write id";
  EXPECT_EQ(run_bytes("fs_write_chunk", "x", {}), no_id);
  for (const char* id : {"", "12a", "-1", "1 2", " 2", "18446744073709551616"}) EXPECT_EQ(chunk("x", id), no_id) << id;
  EXPECT_EQ(run("fs_write_chunk", nlohmann::json::object(), {{"x-write-id", "2"}}),
            "error: InvalidStateError: Expected bytes");
  EXPECT_EQ(run("fs_write_chunk", nlohmann::json::object(), {{"x-write-id", "x"}}), no_id);

  EXPECT_EQ(chunk("a", "2"), "null");
  EXPECT_EQ(chunk("", "+2"), "null");
  EXPECT_EQ(chunk("bc", "002"), "null");
  EXPECT_EQ(chunk("def", "2"), "null");
  EXPECT_EQ(file_text(card_ / "Music" / "01.flac"), "old");
  EXPECT_EQ(run("fs_write_close", {{"id", 2}}), "null");
  EXPECT_EQ(file_text(card_ / "Music" / "01.flac"), "abcdef");
  EXPECT_EQ(names_in(card_ / "Music"), "01.flac;");

  const std::string closed = "error: InvalidStateError: That write is closed";
  EXPECT_EQ(chunk("x", "2"), closed);
  EXPECT_EQ(run("fs_write_close", {{"id", 2}}), closed);
  EXPECT_EQ(run("fs_write_close", {{"id", 99}}), closed);
  EXPECT_EQ(run("fs_write_abort", {{"id", 2}}), "null");

  // A folder at the target's name: the close fails, the folder stays, the temporary file goes.
  fs::create_directories(card_ / "Music" / "dir.flac" / "inside");
  EXPECT_EQ(run("fs_write_open", at("Music/dir.flac")), "3");
  EXPECT_EQ(chunk("x", "3"), "null");
  EXPECT_EQ(run("fs_write_close", {{"id", 3}}), "error: TypeMismatchError: Is a directory (os error 21)");
  EXPECT_EQ(names_in(card_ / "Music"), "01.flac;dir.flac;");
  EXPECT_TRUE(fs::is_directory(card_ / "Music" / "dir.flac" / "inside"));
}

// Another user who can write to the card's folder plants a FIFO at a write's temporary name: the
// open answers at once, with or without a reader at the FIFO, instead of waiting for one. A
// leftover temporary file of an earlier run is taken again and cut.
TEST_F(CardFilesTest, WhatStandsAtTheTemporaryNameIsAnsweredAtOnce) {
  const fs::path swap = card_ / ".01.flac.sonvella-swap";
  ASSERT_EQ(::mkfifo(swap.c_str(), 0666), 0);
  const auto open_write = [&] {
    auto answer = std::async(std::launch::async, [&] { return run("fs_write_open", at("01.flac")); });
    if (answer.wait_for(std::chrono::seconds(30)) == std::future_status::timeout) {
      // A reader lets the hung open go, so that the test ends.
      const int reader = ::open(swap.c_str(), O_RDONLY | O_NONBLOCK);
      const std::string late = answer.get();
      ::close(reader);
      return "hung, then " + late;
    }
    return answer.get();
  };
  EXPECT_EQ(open_write(), "error: NotReadableError: No such device or address (os error 6)");
  const int reader = ::open(swap.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  EXPECT_EQ(open_write(), "error: TypeMismatchError: That isn't a file");
  ::close(reader);
  EXPECT_EQ(names_in(card_), ".01.flac.sonvella-swap;");

  fs::remove(swap);
  write_file(swap, "left from a killed run");
  EXPECT_EQ(run("fs_write_open", at("01.flac")), "1");
  EXPECT_EQ(chunk("ab", "1"), "null");
  EXPECT_EQ(run("fs_write_close", {{"id", 1}}), "null");
  EXPECT_EQ(file_text(card_ / "01.flac"), "ab");
}

TEST_F(CardFilesTest, AStreamGoesIntoAWriteInsideTheProgram) {
  const auto move = [this](int id, int stream, std::uint64_t room, std::uint64_t max) {
    return run("fs_write_stream", {{"id", id}, {"stream", stream}, {"room", room}, {"max", max}});
  };
  // Whole chunks until `max` has moved, then the rest; the end is seen once the stream is empty.
  streams_[7] = {"abc", "de", "fgh"};
  EXPECT_EQ(run("fs_write_open", at("a.flac")), "1");
  EXPECT_EQ(move(1, 7, 100, 4), R"({"bytes":5,"done":false,"full":false})");
  EXPECT_EQ(move(1, 7, 100, 4), R"({"bytes":3,"done":true,"full":false})");
  EXPECT_FALSE(fs::exists(card_ / "a.flac"));
  EXPECT_EQ(run("fs_write_close", {{"id", 1}}), "null");
  EXPECT_EQ(file_text(card_ / "a.flac"), "abcdefgh");

  // A chunk that would pass the room is left unwritten.
  streams_[8] = {"abc", "def"};
  EXPECT_EQ(run("fs_write_open", at("b.flac")), "2");
  EXPECT_EQ(move(2, 8, 5, 100), R"({"bytes":3,"done":false,"full":true})");
  EXPECT_EQ(run("fs_write_abort", {{"id", 2}}), "null");

  // A failed stream names itself and leaves the write open for the page to end; a closed write
  // is the write's failure.
  streams_[9] = {"abc", "!The download stopped: reset"};
  EXPECT_EQ(run("fs_write_open", at("c.flac")), "3");
  EXPECT_EQ(move(3, 9, 100, 100), "error: NetworkError: The download stopped: reset");
  EXPECT_EQ(run("fs_write_close", {{"id", 3}}), "null");
  EXPECT_EQ(file_text(card_ / "c.flac"), "abc");
  streams_[10] = {"abc"};
  EXPECT_EQ(move(3, 10, 100, 100), "error: InvalidStateError: That write is closed");
  EXPECT_EQ(names_in(card_), "a.flac;c.flac;");

  // With `close`, only the call that reaches the stream's end closes the write, and says the size.
  const auto move_and_close = [this](int id, int stream) {
    return run("fs_write_stream", {{"id", id}, {"stream", stream}, {"room", 100}, {"max", 4}, {"close", true}});
  };
  streams_[11] = {"abc", "de"};
  EXPECT_EQ(run("fs_write_open", at("d.flac")), "4");
  EXPECT_EQ(move_and_close(4, 11), R"({"bytes":5,"done":false,"full":false})");
  EXPECT_FALSE(fs::exists(card_ / "d.flac"));
  EXPECT_EQ(move_and_close(4, 11), R"({"bytes":0,"done":true,"full":false,"size":5})");
  EXPECT_EQ(file_text(card_ / "d.flac"), "abcde");
  EXPECT_EQ(run("fs_write_close", {{"id", 4}}), "error: InvalidStateError: That write is closed");
  EXPECT_EQ(names_in(card_), "a.flac;c.flac;d.flac;");
}

// A slow service: each chunk written is told to the page as it lands, not only once the next one
// has come, so a song of one chunk and a bit doesn't sit at nothing copied until it is done.
TEST_F(CardFilesTest, EachChunkMovedIntoAWriteIsToldAsItLands) {
  auto told_while_held = std::make_shared<std::atomic<bool>>(false);
  app_.events().subscribe([this, told_while_held](const Event& event) {
    if (event.name != "card-write" || event.payload.value("written", 0) != 3) return;
    *told_while_held = !stream_released_;
    stream_released_ = true;
  });
  streams_[7] = {"abc", "=hold", "de"};
  EXPECT_EQ(run("fs_write_open", at("a.flac")), "1");
  EXPECT_EQ(run("fs_write_stream", {{"id", 1}, {"stream", 7}, {"room", 100}, {"max", 100}, {"close", true}, {"progress", true}}),
            R"({"bytes":5,"done":true,"full":false,"size":5})");
  EXPECT_TRUE(*told_while_held) << "the first chunk was told only once the next one had come";
}

// Stop during a large file's slow copy: the page aborts the write while a call is still moving the
// stream into it, a megabyte taking seconds to come. The call gives up at once instead of finishing
// the chunk first, and nothing of the file stays on the card, under either name.
TEST_F(CardFilesTest, AnAbortEndsTheStreamBeingMovedIntoTheWrite) {
  stream_pace_ = std::chrono::seconds(5);
  streams_[7] = std::deque<std::string>(8, std::string(std::size_t{1} << 20, 'x'));
  EXPECT_EQ(run("fs_write_open", at("big.flac")), "1");
  auto moving = std::async(std::launch::async, [this] {
    return run("fs_write_stream", {{"id", 1}, {"stream", 7}, {"room", 4294967295u}, {"max", 8 << 20}, {"close", true}});
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(350));
  EXPECT_TRUE(fs::exists(card_ / ".big.flac.sonvella-swap"));
  EXPECT_EQ(run("fs_write_abort", {{"id", 1}}), "null");
  ASSERT_EQ(moving.wait_for(std::chrono::seconds(2)), std::future_status::ready) << "the call went on after the abort";
  EXPECT_EQ(moving.get(), "error: InvalidStateError: That write is closed");
  EXPECT_EQ(names_in(card_), "");
}

TEST_F(CardFilesTest, ASecondWriteOfOneTargetEndsTheFirst) {
  EXPECT_EQ(run("fs_write_open", at("a.flac")), "1");
  EXPECT_EQ(chunk("first", "1"), "null");
  EXPECT_EQ(run("fs_write_open", at("./a.flac")), "2");
  EXPECT_EQ(chunk("late", "1"), "error: InvalidStateError: That write is closed");
  EXPECT_EQ(run("fs_write_close", {{"id", 1}}), "error: InvalidStateError: That write is closed");
  EXPECT_EQ(chunk("second", "2"), "null");
  EXPECT_EQ(run("fs_write_close", {{"id", 2}}), "null");
  EXPECT_EQ(file_text(card_ / "a.flac"), "second");
}

// A file still open keeps a card from being remounted read-only or unmounted: once a write is
// ended, by an abort or a close, nothing of the program's may hold its file, not even a flush
// queued ahead of the close (big chunks queue one).
TEST_F(CardFilesTest, AnEndedWriteHoldsNothingOpen) {
  const auto files_held = [] {
    std::vector<std::string> held;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
      std::error_code error;
      const auto target = fs::read_symlink(entry.path(), error).string();
      if (!error && target.find(".flac") != std::string::npos) held.push_back(target);
    }
    return held;
  };
  const std::string big(std::size_t{300} << 10, 'x');
  for (const char* ending : {"fs_write_abort", "fs_write_close"}) {
    fs::create_directories(card_ / ending);
    for (int i = 1; i <= 24; ++i) {
      const std::string id = run("fs_write_open", at(std::string(ending) + "/" + std::to_string(i) + ".flac"));
      EXPECT_EQ(chunk(big, id), "null");
      EXPECT_EQ(run(ending, {{"id", std::stoull(id)}}), "null");
      EXPECT_EQ(files_held(), std::vector<std::string>{}) << ending << " of write " << i;
    }
  }
  EXPECT_EQ(names_in(card_ / "fs_write_abort"), "");
  EXPECT_EQ(fs::file_size(card_ / "fs_write_close" / "24.flac"), big.size());
}

TEST_F(CardFilesTest, LongNamesGetATemporaryNameThatFits) {
  // 250 bytes with two-byte letters: a name the page allows, whose plain temporary name wouldn't fit.
  std::string name;
  while (name.size() < 240) name += "é";
  name += "-0001.flac";
  const auto swap = card_swap_name(name);
  EXPECT_LE(swap.size(), 255u);
  EXPECT_TRUE(swap.starts_with(".é"));
  EXPECT_TRUE(swap.ends_with(".sonvella-swap"));
  EXPECT_TRUE(is_valid_utf8(swap));
  EXPECT_NE(swap, card_swap_name(name.substr(0, name.size() - 6) + "2.flac"));
  EXPECT_EQ(card_swap_name("01 Intro.flac"), ".01 Intro.flac.sonvella-swap");

  EXPECT_EQ(run("fs_write_open", at(name)), "1");
  EXPECT_EQ(chunk("abc", "1"), "null");
  EXPECT_EQ(run("fs_write_close", {{"id", 1}}), "null");
  EXPECT_EQ(file_text(card_ / name), "abc");
}

}  // namespace
}  // namespace sonvella
