// The page's entry module: sends the requests the start waits for, connects the native bridge and
// loads the application. It stays small, so those requests leave before the application's script
// has loaded and are answered while it loads.
import { startEarlyRequests } from "./app/early_requests";
import { exposeBridge } from "./native/bridge";
import "./styles/main.css";

startEarlyRequests();
exposeBridge();
void import("./app/start").then(({ startApp }) => startApp());
