// How every fake peer serves: on 127.0.0.1 with the port from `--port N` (else one of its own
// choosing), printed as {"port": N} on the first line; each request handed over with its whole
// body; a handler that throws answers 500 instead of ending the fake; SIGTERM ends it cleanly.
import { createServer } from 'node:http';

export function serveOnLoopback(handle, answerFailure) {
  const portFlag = process.argv.indexOf('--port');
  const port = portFlag >= 0 ? Number(process.argv[portFlag + 1]) : 0;
  // Node's own limit on a request's head (16 KiB) is below what a service takes: a tus upload's
  // metadata line alone may pass it.
  const server = createServer({ maxHeaderSize: 64 << 10 }, (request, response) => {
    // When the request's head came in (milliseconds since the epoch): with the log's `start`, taken
    // once the body is in, it shows how long the body took to arrive.
    request.arrivedAt = Date.now();
    const chunks = [];
    request.on('data', (chunk) => chunks.push(chunk));
    request.on('end', () => {
      try {
        handle(request, response, Buffer.concat(chunks));
      } catch (error) {
        console.error(error);
        if (!response.headersSent) answerFailure(response);
      }
    });
  });
  server.listen(port, '127.0.0.1', () => console.log(JSON.stringify({ port: server.address().port })));
  process.on('SIGTERM', () => process.exit(0));
  return server;
}
