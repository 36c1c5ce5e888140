// A Subsonic-style ping and the health check.
import {
  route, sendBytes, sendJson,
} from './service.mjs';

route('GET', '/rest/ping.view', (request, response) => sendJson(response, 200, { 'subsonic-response': { status: 'ok' } }));
route('GET', '/healthz', (request, response) => sendBytes(response, 200, Buffer.from('ok'), 'text/plain'), { open: true });
