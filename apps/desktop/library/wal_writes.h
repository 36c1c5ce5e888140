// The SQLite file layer library.db is opened through: the default one, except that a write-ahead
// log's frames are gathered and written with one system call per commit instead of two per page.
// A scan commits every 200 rows, and with hashed track ids each commit writes a few hundred pages.
#pragma once

namespace sonvella::sql {

// The name to open connections with; registers the layer on first use (any thread). Null when it
// can't be registered (the connection then uses SQLite's default).
const char* gathered_wal_vfs_name();

}  // namespace sonvella::sql
