// Where the library screens place discover's sections: the catalogue search of the search page,
// its new-release browser, and the browse sections of the home page. Discover's screens fill these
// in; until then they show nothing rather than a dead link.

/** The MusicBrainz search section ("Discover", "From MusicBrainz, with where to buy") for a settled query. */
export function CatalogueSearch(_props: { query: string }) {
  return null;
}

/** The new-release browser shown on the search page without a query. */
export function NewReleaseBrowser() {
  return null;
}

/** Sections of the discover browse (never "for-you"), at most `limit` of them, with the credit line. */
export function DiscoverBrowseSections(_props: { limit?: number }) {
  return null;
}

/** The "Made for you" shelf of the home page (playlists with a mix kind); nothing without any. */
export function MadeForYouShelf() {
  return null;
}
