// The page's entry module: takes up the lasting settings, sends the requests the start waits for,
// connects the native bridge and loads the application. It stays small, so those requests leave
// before the application's script has loaded and are answered while it loads.
import { startEarlyRequests } from "./app/early_requests";
import { exposeBridge } from "./native/bridge";
import { startPageSettings } from "./services/page_settings";
import "./styles/main.css";

// First: the early requests read the settings, with what this tab had not yet sent.
startPageSettings();
startEarlyRequests();
exposeBridge();
void import("./app/start").then(({ startApp }) => startApp());
