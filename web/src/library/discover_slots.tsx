// Where the library screens place discover's sections: the catalogue search of the search page,
// its new-release browser, and the browse sections of the home page.
export { CatalogueSearch, DiscoverBrowseSections, MadeForYouShelf } from "../discover/sections";
export { NewReleaseBrowser } from "../discover/NewReleaseBrowser";
