// Writes target_url_table.json: what a browser's URL parser makes of the page's "/own/…" paths,
// the reference for own_target_url. Run with Node when adding cases:
//   node tests/service/own/make_target_url_table.mjs > tests/service/own/target_url_table.json
import { createHash } from 'node:crypto';

const USER = 'ada lovelace';
const SECRET = 'correct horse';
const SALT = '0123456789abcdef';

const inputs = [
  '/own/rest/ping.view?f=json',
  '/own/Items',
  '/own',
  '/own/',
  '/own/rest/search3.view?query=a%20b&f=json',
  '/own/rest/search3.view?query=a+b&x=1/2',
  '/own/rest/getAlbumList2.view?type=newest&&size=5&f=json',
  '/own/rest/x.view?u=eve&t=forged&s=salt',
  '/own/rest/x.view?flag&=empty&name=',
  '/own/a/./b/../c',
  '/own/a/%2e%2E/b/%2e',
  '/own/a/b/..',
  '/own/../../etc/passwd',
  '/own/Items/with space/and"quote<>`{}',
  '/own/Items/ünïcödé?name=Ünï',
  '/own/Items/%41%zz?q=%zz%41',
  '/own/Items#fragment',
  '/own/Items?q=1#fragment?x',
  '/own/a\\b',
  '/own/Items?q=a%26b%3Dc',
  '/own/Items?q=~!*\'()',
  '/own//evil.example/x?f=json',
  '/own//evil.example:8080/path',
  '/own//[bad/path',
  '/own/Audio/j1/stream?static=true',
  '/own/Items/\ttab',
  '/own/Items?q=%FF%41&r=%C3%A9',
];

function ownTargetUrl(kind, text, user, secret, salt) {
  if (text.length > 3 && text.startsWith('/own')) text = text.slice(4);
  if (!text.startsWith('/')) text = '/' + text;
  let url;
  try {
    url = new URL(text, 'http://placeholder.invalid');
  } catch {
    return text;
  }
  const pairs = [];
  if (kind === 'subsonic') {
    pairs.push(['u', user], ['t', createHash('md5').update(secret + salt, 'utf8').digest('hex')], ['s', salt]);
  }
  for (const pair of new URLSearchParams(url.search)) pairs.push(pair);
  const query = new URLSearchParams(pairs).toString();
  return query ? `${url.pathname}?${query}` : url.pathname;
}

const cases = [];
for (const input of inputs) {
  for (const kind of ['subsonic', 'jellyfin']) {
    cases.push({ kind, input, expected: ownTargetUrl(kind, input, USER, SECRET, SALT) });
  }
}
console.log(JSON.stringify({ user: USER, secret: SECRET, salt: SALT, cases }, null, 1));
