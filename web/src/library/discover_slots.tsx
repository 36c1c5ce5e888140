// Where the library screens place discover's sections: the catalogue search of the search page,
// its new-release browser, and the browse sections of the home page. Discover's screens fill these
// in; until then they show nothing rather than a dead link.
export { CatalogueSearch, DiscoverBrowseSections, MadeForYouShelf } from "../discover/sections";

/** The new-release browser shown on the search page without a query. */
export function NewReleaseBrowser() {
  return null;
}
