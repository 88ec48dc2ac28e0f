// Page calls on the message channel while the shell moves the view to
// another address (Alt+Left, WebDriver back, a new address loaded): a call
// counts as the call of the document that posted it, never of the address
// being loaded. A remote page that blocks its own protocol requests (so its
// bridge posts messages) gets nothing carried out and no answer however its
// calls race the navigation; the program's own page's calls made while it is
// being left are carried out.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import net from 'node:net';
import { startSession } from './lib/webdriver.mjs';
import { sessionWindow, focus, xdotool, waitUntil, sleep } from './lib/window.mjs';
import { BLOCK_PROTOCOL } from './lib/page-scripts.mjs';

const START = 'tarnel://localhost/index.html';
const TRIES = 10;

let server;
let base;
let session;
let sink;
let reports = [];

// A raw printer on loopback that counts connections and keeps each one's
// bytes once the sender ends it.
async function startSink() {
  const state = { connections: 0, jobs: [] };
  const listener = net.createServer((socket) => {
    state.connections += 1;
    const chunks = [];
    socket.on('data', (d) => chunks.push(d));
    socket.on('end', () => state.jobs.push([...Buffer.concat(chunks)]));
    socket.on('error', () => {});
  });
  await new Promise((r) => listener.listen(0, '127.0.0.1', r));
  state.address = `127.0.0.1:${listener.address().port}`;
  state.close = () => new Promise((r) => listener.close(r));
  return state;
}

// The remote page: its protocol requests are blocked, so after the first
// failed one its bridge posts every call as a message. It calls print_raw and
// two window calls without pause, and many more as it is left; any answer
// other than a refusal goes back to the test as an image request (images are
// not blocked).
function racerPage(printer) {
  return `<!doctype html><title>racer</title><script>
    window.posted = 0;
    const report = (text) => { new Image().src = '/report?' + encodeURIComponent(text); };
    const call = (cmd, args) => {
      window.posted += 1;
      CommandBridge.invoke(cmd, args).then(
        (value) => report(cmd + ' answered ' + JSON.stringify(value)),
        (error) => { if (error !== 'Command ' + cmd + ' not allowed by ACL') report(cmd + ' failed ' + error); });
    };
    const burst = () => {
      call('print_raw', { kind: 'network', address: ${JSON.stringify(printer)}, data: [72, 73] });
      call('plugin:app|version', {});
      call('plugin:window|title', {});
    };
    setInterval(burst, 1);
    addEventListener('pagehide', () => { for (let i = 0; i < 30; i++) burst(); });
  </script>`;
}

before(async () => {
  sink = await startSink();
  server = http.createServer((request, response) => {
    const url = new URL(request.url, 'http://127.0.0.1');
    if (url.pathname === '/report') {
      reports.push(url.searchParams.get('text') ?? decodeURIComponent(url.search.slice(1)));
      response.writeHead(204);
      response.end();
      return;
    }
    const headers = { 'Content-Type': 'text/html; charset=utf-8' };
    if (url.pathname === '/racer.html') {
      headers['Content-Security-Policy'] = "connect-src 'none'";
      response.writeHead(200, headers);
      response.end(racerPage(sink.address));
      return;
    }
    response.writeHead(200, headers);
    response.end('<!doctype html><title>remote</title><p>a remote page</p>');
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  base = `http://127.0.0.1:${server.address().port}`;
  session = await startSession();
  await session.setTimeouts({ script: 30000 });
  await session.navigate(START);
});

after(async () => {
  await session?.close();
  server?.close();
  await sink?.close();
});

// Waits until the view shows a finished document at `url`.
async function settledAt(url) {
  await waitUntil(async () => (await session.url()) === url && (await session.executeSync('return document.readyState')) === 'complete',
    { timeoutMs: 15000, what: `the view at ${url}` });
}

// The ways the shell moves the view away from the current document. Each
// goes to `target`, which the history holds as the entry before.
const navigations = {
  'Alt+Left': async () => {
    await focus(await sessionWindow(session));
    await xdotool('key', '--clearmodifiers', 'alt+Left');
  },
  'WebDriver back': () => session.back(),
  'a new address loaded': (target) => session.navigate(target),
};

for (const [name, leave] of Object.entries(navigations)) {
  test(`a remote page racing ${name} gets nothing carried out and no answer, in ${TRIES} tries`, async () => {
    const pid = session.programPid;
    const before = sink.connections;
    reports = [];
    for (let i = 0; i < TRIES; i++) {
      await session.navigate(START);
      await session.navigate(`${base}/racer.html`);
      await session.waitFor('return window.posted > 60');
      await leave(START);
      await settledAt(START);
    }
    await sleep(1000);
    assert.equal(sink.connections - before, 0, 'the remote page printed');
    assert.deepEqual(reports, [], 'the remote page read answers');
    assert.equal(session.programPid, pid, 'the program was restarted or ended');
  });
}

// The program's own page, with its protocol blocked, posts ten prints as it
// is left (and more before): all ten are carried out, each once.
for (const [name, leave] of Object.entries(navigations)) {
  test(`the program's own page's message-channel calls made while ${name} leaves it are carried out`, async () => {
    const remote = `${base}/plain.html`;
    for (let i = 0; i < 3; i++) {
      sink.jobs.length = 0;
      await session.navigate(remote);
      await session.navigate(START);
      await session.waitFor('return typeof CommandBridge === "object"');
      await session.executeAsync(
        `const [printer] = arguments;
        const done = arguments[arguments.length - 1];
        ${BLOCK_PROTOCOL}
        const print = (data) => CommandBridge.invoke('print_raw', { kind: 'network', address: printer, data }).catch(() => {});
        addEventListener('pagehide', () => { for (let n = 0; n < 10; n++) print([170, n]); });
        // The first call finds the protocol blocked and switches to messages.
        print([85, 0]).then(() => done(true));`,
        sink.address,
      );
      await leave(remote);
      await settledAt(remote);
      await waitUntil(() => sink.jobs.filter((job) => job[0] === 170).length >= 10, { timeoutMs: 15000, what: 'ten prints' })
        .catch(() => {});
      await sleep(300);
      const marked = sink.jobs.filter((job) => job[0] === 170).map((job) => job[1]).sort((a, b) => a - b);
      assert.deepEqual(marked, [0, 1, 2, 3, 4, 5, 6, 7, 8, 9], `try ${i + 1}`);
    }
  });
}
