// The real program serves its embedded front end under tarnel://localhost:
// pages, nested routes and every file of web-dist, byte for byte, and the start
// page for any path that matches nothing.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { readFileSync, readdirSync } from 'node:fs';
import path from 'node:path';
import { startSession, root } from './lib/webdriver.mjs';

const ORIGIN = 'tarnel://localhost';
const webDist = path.join(root, 'web-dist');

// Keys ("/" + relative path) of every file of web-dist.
function keysUnder(dir, prefix = '') {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) =>
    entry.isDirectory()
      ? keysUnder(path.join(dir, entry.name), `${prefix}/${entry.name}`)
      : [`${prefix}/${entry.name}`],
  );
}
const onDisk = (key) => readFileSync(path.join(webDist, key));
const sha256 = (bytes) => createHash('sha256').update(bytes).digest('base64');

// The scripts of a stored page, in document order: the path of an external
// one, the text of an inline one. Next's pages carry their route data inline,
// so this tells the pages apart.
function scriptsOf(key) {
  return [...onDisk(key).toString('utf8').matchAll(/<script([^>]*)>([\s\S]*?)<\/script>/g)].map(([, attributes, body]) => {
    const src = /\ssrc="([^"]*)"/.exec(attributes)?.[1];
    return src ? `src ${src}` : `inline ${body}`;
  });
}
const DOCUMENT_SCRIPTS = `return [...document.scripts].map((s) =>
  s.src ? 'src ' + new URL(s.src).pathname : 'inline ' + s.textContent)`;

const TYPES = {
  '.js': 'text/javascript',
  '.html': 'text/html',
  '.txt': 'text/plain',
  '.css': 'text/css',
  '.woff2': 'application/font-woff',
  '.webmanifest': 'text/html',
  '.svg': 'image/svg+xml',
};

// Fetches the paths at once from the current page; status, the two headers,
// whether a policy header came, and the SHA-256 of the body.
const FETCH_ALL = `
  const done = arguments[arguments.length - 1];
  Promise.all(arguments[0].map(async (p) => {
    const res = await fetch(p);
    const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', await res.arrayBuffer()));
    let binary = '';
    for (const b of digest) binary += String.fromCharCode(b);
    return {
      path: p,
      status: res.status,
      type: res.headers.get('content-type'),
      origin: res.headers.get('access-control-allow-origin'),
      policy: res.headers.get('content-security-policy'),
      sha256: btoa(binary),
    };
  })).then(done, (error) => done({ error: String(error) }));`;

let session;

before(async () => {
  session = await startSession();
  await session.setTimeouts({ script: 60000, pageLoad: 30000 });
});

after(async () => {
  await session?.close();
});

async function fetchAll(paths) {
  const results = await session.executeAsync(FETCH_ALL, paths);
  assert.ok(Array.isArray(results), JSON.stringify(results));
  return results;
}

test('the start page and a nested route load from the embedded table', async () => {
  await session.navigate(`${ORIGIN}/index.html`);
  assert.equal(await session.url(), `${ORIGIN}/index.html`);
  assert.deepEqual(await session.executeSync(DOCUMENT_SCRIPTS), scriptsOf('/index.html'));

  await session.navigate(`${ORIGIN}/_not-found/`);
  assert.equal(await session.url(), `${ORIGIN}/_not-found/`);
  assert.deepEqual(await session.executeSync(DOCUMENT_SCRIPTS), scriptsOf('/_not-found/index.html'));
  assert.notDeepEqual(scriptsOf('/_not-found/index.html'), scriptsOf('/index.html'));
  // The scripts it loaded came from the table too.
  const scripts = scriptsOf('/_not-found/index.html')
    .filter((s) => s.startsWith('src '))
    .map((s) => s.slice(4));
  assert.ok(scripts.length > 0);
  for (const result of await fetchAll(['/_not-found/', ...scripts])) {
    const key = result.path.endsWith('/') ? `${result.path}index.html` : result.path;
    assert.equal(result.status, 200, result.path);
    assert.equal(result.sha256, sha256(onDisk(key)), result.path);
  }
});

test('every file of web-dist is served with its exact bytes and type', async () => {
  await session.navigate(`${ORIGIN}/index.html`);
  const keys = keysUnder(webDist);
  assert.ok(keys.includes('/index.html'));
  const results = await fetchAll(keys);
  for (const result of results) {
    const key = result.path;
    assert.equal(result.status, 200, key);
    assert.equal(result.origin, ORIGIN, key);
    assert.equal(result.policy, null, key);
    assert.equal(result.sha256, sha256(onDisk(key)), key);
    const type = TYPES[path.extname(key)];
    if (type) assert.equal(result.type, type, key);
  }
});

test('a missing path answers the start page with status 200', async () => {
  await session.navigate(`${ORIGIN}/no/such/route`);
  assert.equal(await session.url(), `${ORIGIN}/no/such/route`);
  assert.deepEqual(await session.executeSync(DOCUMENT_SCRIPTS), scriptsOf('/index.html'));

  const start = sha256(onDisk('/index.html'));
  const missing = ['/no/such/route', '/_next/static/chunks/missing.js', '/INDEX.HTML'];
  for (const result of await fetchAll(missing)) {
    assert.equal(result.status, 200, result.path);
    assert.equal(result.type, 'text/html', result.path);
    assert.equal(result.origin, ORIGIN, result.path);
    assert.equal(result.sha256, start, result.path);
  }
  // Queries and fragments take no part in the lookup.
  const [pageData] = await fetchAll(['/index.txt?_rsc=1x#frag']);
  assert.equal(pageData.type, 'text/plain');
  assert.equal(pageData.sha256, sha256(onDisk('/index.txt')));
});
