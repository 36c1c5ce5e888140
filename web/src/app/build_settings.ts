// Settings of this build that the page shows or links to.

/** The built-in service's host name, offered on the offline card and the server chooser. */
export const BUILTIN_SERVICE_HOST = "kestle.sonvella.com";

/** The program's version, shown in the account menu. */
export const APP_VERSION = "0.4.74";

/** Where the phone app is offered. */
export const PHONE_APP_URL = "https://apps.apple.com/app/sonvella/id0000000000";
