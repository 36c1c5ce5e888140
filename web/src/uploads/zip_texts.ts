// The sentences a zip that can't be read is shown with, shared by the zip reader and the upload
// list (which loads the reader only when a zip is picked).
export const ZIP_UNREADABLE = "This zip could not be opened. It may be damaged or not fully downloaded.";
export const ENTRY_UNREADABLE = "Could not read this file from the zip";
