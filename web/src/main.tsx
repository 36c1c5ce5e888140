// The page's entry module: connects the native bridge and starts the application.
import { startApp } from "./app/start";
import { exposeBridge } from "./native/bridge";
import "./styles/main.css";

exposeBridge();
void startApp();
