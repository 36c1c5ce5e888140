// A real library.db in a temporary folder for the local API tests, and rows written into it with
// SQL, so that any stored value (wrong storage classes included) can be set up.
#pragma once
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "apps/desktop/library/database/local_ids.h"
#include "apps/desktop/library/library.h"
#include "tests/shell/shell_test_support.h"

namespace sonvella::test {

// One track row; `sql_overrides` replaces a column's SQL literal ("year" -> "'1999'").
struct RowSpec {
  // This and album_id have no useful default, so each test sets them. The names and ids up to
  // album are plain text, which insert quotes.
  std::string id;
  std::string path = "/music/a.flac";
  std::string album_id;
  std::string artist_id = "locr" + std::string(24, 'a');
  std::string title = "Song";
  std::string artist = "Artist";
  std::string album_artist = "Artist";
  std::string album = "Album";
  // From here on, apart from suffix, a field is pasted into the statement as SQL: 1999 stores a
  // number, '1999' with its quotes stores text, and NULL stores no value.
  std::string year = "NULL";
  std::string genre = "NULL";
  std::string track_no = "NULL";
  std::string disc_no = "NULL";
  std::string duration = "100.0";
  // Unlike its neighbours this is plain text, quoted by insert.
  std::string suffix = "flac";
  std::string bit_rate = "NULL";
  std::string bit_depth = "16";
  std::string sample_rate = "44100";
  std::string sonvella = "1";
  std::string has_art = "0";
  std::string size = "1000";
  std::string mtime = "100";
  std::string added_at = "0";
  std::string missing = "0";
  std::string placeholder = "0";
  std::string starred = "0";
  std::string extra_tags = "'{}'";
};

// Makes an SQL string literal by doubling each single quote, so that it's becomes 'it''s'.
inline std::string sql_text(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}

// Pads the number to 24 digits after the prefix. An int never has that many, so the subtraction
// cannot wrap around.
inline std::string local_id(std::string_view prefix, int n) {
  std::string digits = std::to_string(n);
  return std::string(prefix) + std::string(24 - digits.size(), '0') + digits;
}

struct LibraryFixture {
  // Declared before the library, so it is destroyed after this fixture has let go of the library
  // inside it.
  TempFolder folder;
  std::shared_ptr<Library> library;

  LibraryFixture() {
    auto opened = open_library_state(folder.path() / "data", 0);
    // A throw stops the test here, before anything can use a null library.
    if (!opened) throw std::runtime_error(opened.error());
    library = *opened;
  }

  void exec(const std::string& sql) {
    // Holds the connection for this one statement only.
    auto hold = library->conn.lock();
    const auto done = hold->exec(sql);
    ASSERT_TRUE(done) << done.error() << "\n" << sql;
  }

  void insert(const RowSpec& r) {
    // The folder and rel columns are the same for every row; a test that needs real ones updates
    // them afterwards.
    exec("INSERT INTO tracks (id, path, folder, rel, title, artist, album_artist, album, year, genre, track_no, "
         "disc_no, duration, suffix, bit_rate, bit_depth, sample_rate, sonvella, has_art, album_id, artist_id, size, "
         "mtime, added_at, missing, placeholder, starred, extra_tags) VALUES (" +
         sql_text(r.id) + ", " + sql_text(r.path) + ", '/music', 'rel', " + sql_text(r.title) + ", " + sql_text(r.artist) +
         ", " + sql_text(r.album_artist) + ", " + sql_text(r.album) + ", " + r.year + ", " + r.genre + ", " + r.track_no +
         ", " + r.disc_no + ", " + r.duration + ", " + sql_text(r.suffix) + ", " + r.bit_rate + ", " + r.bit_depth +
         ", " + r.sample_rate + ", " + r.sonvella + ", " + r.has_art + ", " + sql_text(r.album_id) + ", " +
         sql_text(r.artist_id) + ", " + r.size + ", " + r.mtime + ", " + r.added_at + ", " + r.missing + ", " +
         r.placeholder + ", " + r.starred + ", " + r.extra_tags + ")");
  }
};

}  // namespace sonvella::test
