// Output names: each converted file keeps its folders and name, with a number added when the name
// is already taken in this batch's results, and the zip is named after the album folder.

/** The path with its last extension replaced; "x.flac" → "x (2).mp3" when "x.mp3" is taken (case-insensitive). The name is then taken. */
export function uniqueOutputName(path: string, extension: string, taken: Set<string>): string {
  const slash = path.lastIndexOf("/");
  const dot = path.lastIndexOf(".");
  const stem = dot > slash ? path.slice(0, dot) : path;
  let name = `${stem}.${extension}`;
  for (let n = 2; taken.has(name.toLowerCase()); n += 1) name = `${stem} (${n}).${extension}`;
  taken.add(name.toLowerCase());
  return name;
}

/** "{folder} ({label}).zip" when every output shares the first one's top folder, else "Converted ({label}).zip". */
export function zipName(outputs: readonly string[], shortLabel: string): string {
  const first = outputs[0] ?? "";
  const top = first.includes("/") ? first.slice(0, first.indexOf("/")) : "";
  const shared = top !== "" && outputs.every((name) => name.startsWith(`${top}/`));
  return `${shared ? top : "Converted"} (${shortLabel}).zip`;
}
