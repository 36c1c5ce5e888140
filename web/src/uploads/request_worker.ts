// A worker that sends the uploads' requests, one at a time, through the "sonvella-desktop" layer:
// a chunk arrives as a slice of the file and is read into bytes here, and the chunk after it is
// read while this one is sent. Chromium copies a byte body on the thread that starts the request,
// some 30 ms a MiB, and handing bytes to a worker copies them once more: on the page's thread
// every 8 MiB chunk stalled the other uploads and the screen.
import { DefaultHttpStack } from "tus-js-client";
import { bytesHttpStack } from "./bytes_http_stack";
import { ChunkReader } from "./read_ahead";
import { relayRequest, type SendMessage } from "./request_relay";

const stack = bytesHttpStack(new DefaultHttpStack({}));
// The worker serves one upload's requests in turn, so the chunk it reads ahead is its next one's.
const reader = new ChunkReader();

self.onmessage = (event: MessageEvent<SendMessage>) => {
  void relayRequest(stack, event.data, (answer) => self.postMessage(answer), reader);
};
