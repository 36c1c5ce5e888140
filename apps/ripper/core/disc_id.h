// The identifiers of a disc computed from its table of contents (the MusicBrainz disc id and the
// CUETools database TOC text), the manual album offered when no lookup finds the disc, and the
// one-line release summary of the rip log. Pure functions; none fails.
#pragma once

#include <string>

#include "apps/ripper/core/album_meta.h"
#include "apps/ripper/core/drive/toc.h"

namespace sonvella::ripper {

// 28 characters over A-Z a-z 0-9 . _ -. The Toc must hold an audio track.
std::string musicbrainz_disc_id(const Toc& toc);

// ':'-separated sector addresses, data tracks with a leading '-', the disc's last lead-out at the end.
std::string ctdb_toc_string(const Toc& toc);

// "manual" album: no names, one "Track N" per audio track.
AlbumMeta manual_album_meta(const Toc& toc);

// Country, year, label, catalogue number and barcode, those present joined by " · ".
std::string release_summary(const AlbumMeta& album);

}  // namespace sonvella::ripper
