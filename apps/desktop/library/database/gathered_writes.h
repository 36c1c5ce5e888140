// The SQLite file layer library.db is opened through: the default one, except that writes SQLite
// makes a page at a time are gathered and written with one system call per 128 KiB. A write-ahead
// log's frames go together per commit (a scan commits every 200 rows, and with hashed track ids
// each commit writes a few hundred pages); a checkpoint's pages go to the database file together.
#pragma once

namespace sonvella::sql {

// The name to open connections with; registers the layer on first use (any thread). Null when it
// can't be registered (the connection then uses SQLite's default).
const char* gathered_writes_vfs_name();

}  // namespace sonvella::sql
