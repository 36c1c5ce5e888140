// The frame's search box: typing goes to "/search?q=…" at once (replacing the entry while already
// there); arriving on "/search" fills it from "q", leaving clears it.
import { Search } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { useLocation, useNavigate } from "react-router";
import { useSearchFocusRequests } from "./search_focus";

export function SearchBox({ own, storage, visitor }: { own: boolean; storage: boolean; visitor: boolean }) {
  const location = useLocation();
  const navigate = useNavigate();
  const onSearch = location.pathname === "/search";
  const [text, setText] = useState(() => (onSearch ? new URLSearchParams(location.search).get("q") ?? "" : ""));
  const field = useRef<HTMLInputElement>(null);
  useSearchFocusRequests(field, true);

  // Arriving, leaving, and typing in the search page's own field change the box; while the user
  // types in the box, the box writes the address and an address a keystroke behind must not
  // overwrite it.
  const query = onSearch ? new URLSearchParams(location.search).get("q") ?? "" : "";
  useEffect(() => {
    if (!onSearch) setText("");
    else if (document.activeElement !== field.current) setText(query);
  }, [onSearch, query]);

  // The first keystroke adds the search to the history and every later one replaces it, also when
  // keys come faster than the page moves to "/search".
  const sentToSearch = useRef(false);
  useEffect(() => {
    if (!onSearch) sentToSearch.current = false;
  }, [onSearch]);
  const go = (value: string) => {
    navigate(`/search?q=${encodeURIComponent(value)}`, { replace: onSearch || sentToSearch.current });
    sentToSearch.current = true;
  };
  const label = own
    ? "Search your library"
    : storage
      ? "Search your library or find any album"
      : visitor
        ? "Find any album or artist"
        : "Find any album or artist";

  return (
    <form
      className="search-box"
      data-frame-search
      role="search"
      onSubmit={(event) => {
        event.preventDefault();
        go(text);
      }}
    >
      <Search className="search-box-icon" aria-hidden="true" size={16} />
      <input
        ref={field}
        type="search"
        aria-label={label}
        placeholder={own ? "Search your library" : "Search"}
        value={text}
        onChange={(event) => {
          setText(event.target.value);
          go(event.target.value);
        }}
      />
    </form>
  );
}
