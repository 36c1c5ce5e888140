// Whose music the library views show in a household: the user's own, the household's, or all of it.
// The choice is remembered per user and shared by the album list, the song and artist lists and the
// album wall, so each of them reads and writes it here.
import { useEffect, useState, type SelectHTMLAttributes } from "react";
import { storage } from "../services/storage";
import { SelectField } from "../ui/blocks";

export type LibraryFrom = "all" | "mine" | "household";

export const fromKey = (userId: string) => `sonvella.libraryFrom.${userId}`;

/** The stored household filter of a user: "all", "mine" or "household". */
export function storedFrom(userId: string | undefined): LibraryFrom {
  const value = userId ? storage.get(fromKey(userId)) : null;
  return value === "mine" || value === "household" ? value : "all";
}

/**
 * The user's household choice: `choice` is what the select shows, `choose` keeps a new one (in
 * storage as well, so the other views open with it), and `from` is what the listings ask for, which
 * is everything outside a household whatever was chosen.
 */
export function useLibraryFrom(user: { id: string } | null | undefined, inHousehold: boolean) {
  const stored = storedFrom(user?.id);
  const [choice, setChoice] = useState(stored);
  useEffect(() => setChoice(stored), [stored]);
  const choose = (value: LibraryFrom) => {
    if (user) storage.set(fromKey(user.id), value);
    setChoice(value);
  };
  const from: LibraryFrom = inHousehold ? choice : "all";
  return { choice, choose, from };
}

type SelectProps = Omit<SelectHTMLAttributes<HTMLSelectElement>, "value" | "onChange" | "children">;

/** The "Mine / Household / All" select over a `useLibraryFrom` choice. */
export function LibraryFromSelect({ choice, choose, ...props }: SelectProps & Pick<ReturnType<typeof useLibraryFrom>, "choice" | "choose">) {
  return (
    <SelectField {...props} value={choice} onChange={(event) => choose(event.target.value as LibraryFrom)}>
      <option value="mine">Mine</option>
      <option value="household">Household</option>
      <option value="all">All</option>
    </SelectField>
  );
}
