// The command bridge in the real program: pages call native commands through
// CommandBridge.invoke, over the "ipc" protocol and, after a failed protocol
// request, over the message channel.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import net from 'node:net';
import { startSession } from './lib/webdriver.mjs';
import { startPrivateCups } from './lib/private-cups.mjs';
import { BLOCK_PROTOCOL } from './lib/page-scripts.mjs';
import { waitUntil } from './lib/window.mjs';

const START = 'tarnel://localhost/index.html';
const WRONG_KEY = 'WRONG-KEY-0123456789';
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Runs calls one after the other in the page; each settles as { ok } or { err }.
// An argument { __bytes: [...] } is sent as a Uint8Array.
const RUN_CALLS = `
  const [calls] = arguments;
  const done = arguments[arguments.length - 1];
  const make = (a) => (a && a.__bytes ? new Uint8Array(a.__bytes) : a);
  (async () => {
    const out = [];
    for (const [cmd, args, options] of calls) {
      try {
        const value = args === undefined ? await CommandBridge.invoke(cmd) : await CommandBridge.invoke(cmd, make(args), options);
        out.push({ ok: value === undefined ? '<undefined>' : value });
      } catch (error) {
        out.push({ err: typeof error === 'string' ? error : '<not a text> ' + String(error) });
      }
    }
    done(out);
  })();`;

let session;
let cups;
let sink;
let received = [];

// A raw printer on loopback: what arrives is the print job's bytes.
async function startSink() {
  const server = net.createServer((socket) => {
    const chunks = [];
    socket.on('data', (d) => chunks.push(d));
    socket.on('end', () => received.push([...Buffer.concat(chunks)]));
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return server;
}

function calls() {
  const port = sink.address().port;
  return [
    [['list_printers'], { ok: [{ name: 'Receipt', kind: 'usb', address: 'Receipt' }] }],
    [['print_raw', { kind: 'network', address: `127.0.0.1:${port}`, data: [27, 64, 10] }], { ok: null }],
    [['list_printer'], { err: 'Command list_printer not found' }],
    [['plugin:process|exit', { code: 0 }], { err: 'Command plugin:process|exit not allowed by ACL' }],
    [
      ['read_scale', { port: '/dev/null' }],
      { err: 'invalid args `baud` for command `read_scale`: command read_scale missing required key baud' },
    ],
    [
      ['print_raw', { __bytes: [27, 64] }],
      {
        err:
          'invalid args `kind` for command `print_raw`: ' +
          'command print_raw expected a value for key kind but the IPC call used a bytes payload',
      },
    ],
    [['plugin:updater|check'], { err: 'Updater does not have any endpoints set.' }],
    [['plugin:app|version'], { ok: '1.0.0' }],
  ];
}

async function runCalls() {
  const table = calls();
  const got = await session.executeAsync(RUN_CALLS, table.map(([call]) => call));
  table.forEach(([call, expected], i) => assert.deepEqual(got[i], expected, JSON.stringify(call)));
}

before(async () => {
  sink = await startSink();
  cups = await startPrivateCups();
  await cups.addRawQueue('Receipt', sink.address().port);
  session = await startSession({ env: { CUPS_SERVER: cups.socket } });
  await session.setTimeouts({ script: 30000 });
  await session.navigate(START);
});

after(async () => {
  await session?.close();
  await cups?.stop();
  sink?.close();
});

test('calls settle with their values and texts over the protocol', async () => {
  received = [];
  await runCalls();
  // The sink keeps a job when it sees the end, which may come after the answer.
  await waitUntil(() => received.length > 0, { what: 'the printed job' });
  await sleep(100);  // a second job, printed twice, would have come by now
  assert.deepEqual(received, [[27, 64, 10]]);
});

test('calls made together each print their own bytes, at any size', async () => {
  // Each body is written into room the bridge may reuse for the next call as
  // soon as this one is sent: a body still read from it later would print
  // the next call's bytes. Sizes on both sides of the room always kept
  // (1 MiB) and of the most ever kept (16 MiB), the room counted as the JSON
  // text around the bytes and four bytes a value.
  received = [];
  const address = `127.0.0.1:${sink.address().port}`;
  const around = JSON.stringify({ kind: 'network', address, data: [] }).length;
  const mostBytesIn = (room) => Math.floor((room - around) / 4);
  const sizes = [100, 65536, mostBytesIn(1 << 20), mostBytesIn(1 << 20) + 1, mostBytesIn(16 << 20), mostBytesIn(16 << 20) + 1, 300000, 70000, 5];
  const answers = await session.executeAsync(
    `const [sizes, address] = arguments;
    const done = arguments[arguments.length - 1];
    const calls = sizes.map((size, n) => {
      const data = new Uint8Array(size);
      for (let i = 0; i < size; i++) data[i] = (i * 7 + n * 31) & 255;
      return CommandBridge.invoke('print_raw', { kind: 'network', address, data }).then(() => 'ok', (e) => String(e));
    });
    Promise.all(calls).then(done);`,
    sizes,
    address,
  );
  assert.deepEqual(answers, sizes.map(() => 'ok'));
  await waitUntil(() => received.length === sizes.length, { what: 'every job', timeoutMs: 60000 });
  const expected = sizes.map((size, n) => Array.from({ length: size }, (_, i) => (i * 7 + n * 31) & 255));
  // The device commands run one at a time, in the order they were sent.
  received.forEach((job, n) => {
    assert.equal(job.length, sizes[n], `job ${n}`);
    assert.ok(job.every((b, i) => b === expected[n][i]), `job ${n} of ${sizes[n]} bytes is another call's`);
  });
});

// The statuses themselves (200 for both, told apart by the status header) are
// checked on a real web view in the host tests, which know the key: a page
// cannot watch the bridge's answers, because the bridge keeps its built-ins
// from before any script of the page ran.
test("error and success answers settle by the status header, unseen by the page's hooks on Response", async () => {
  const got = await session.executeAsync(`
    const done = arguments[arguments.length - 1];
    const seen = [];
    const kept = {};
    for (const name of ['json', 'text', 'arrayBuffer']) {
      kept[name] = Response.prototype[name];
      Response.prototype[name] = function () { seen.push(name); return kept[name].call(this); };
    }
    (async () => {
      const error = await CommandBridge.invoke('list_printer').then((v) => ({ ok: v }), (e) => ({ err: e }));
      const ok = await CommandBridge.invoke('plugin:app|version').then((v) => ({ ok: v }), (e) => ({ err: e }));
      for (const name of Object.keys(kept)) Response.prototype[name] = kept[name];
      done({ error, ok, seen });
    })();`);
  assert.deepEqual(got, { error: { err: 'Command list_printer not found' }, ok: { ok: '1.0.0' }, seen: [] });
});

test('a GET is refused with 405; a POST without the callback id gets 500 and the promise rejects with the reason', async () => {
  const got = await session.executeAsync(`
    const done = arguments[arguments.length - 1];
    (async () => {
      const get = await fetch('ipc://localhost/list_printers');
      const post = await fetch('ipc://localhost/list_printers', { method: 'POST', body: '{}',
        headers: { 'Content-Type': 'application/json', 'Tarnel-Invoke-Key': 'x', 'Tarnel-Error': '2' } });
      const viaBridge = await CommandBridge.invoke('list_printers', {}, { headers: { 'Tarnel-Callback': 'x' } })
        .then((v) => ({ ok: v }), (e) => ({ err: e }));
      done({ get: [get.status, await get.text()], post: [post.status, await post.text()], viaBridge });
    })();`);
  assert.deepEqual(got.get, [405, 'only POST and OPTIONS are allowed']);
  assert.deepEqual(got.post, [500, 'missing Tarnel-Callback header']);
  assert.deepEqual(got.viaBridge, { err: 'Tarnel-Callback header value is not a decimal number' });
});

test('after a failed protocol request the same calls go over the message channel', async () => {
  await session.navigate(START);
  // A policy against requests to other origins makes the protocol request
  // fail as a request, as a blocked custom scheme would.
  const blocked = await session.executeAsync(`
    const done = arguments[arguments.length - 1];
    ${BLOCK_PROTOCOL}
    fetch('ipc://localhost/list_printers', { method: 'POST' }).then(() => done('answered'), () => done('blocked'));`);
  assert.equal(blocked, 'blocked');
  received = [];
  await runCalls();
  // The sink keeps a job when it sees the end, which may come after the answer.
  await waitUntil(() => received.length > 0, { what: 'the printed job' });
  await sleep(100);  // a second job, printed twice, would have come by now
  assert.deepEqual(received, [[27, 64, 10]]);
});

test('a wrong invoke key: nothing runs and nothing is answered, on either channel', async () => {
  await session.navigate(START);
  const isMaximized = () =>
    session.executeAsync(`const done = arguments[arguments.length - 1];
      CommandBridge.invoke('plugin:window|is_maximized').then(done, done);`);
  const before = await isMaximized();
  const errorsBefore = session.driverOutput().split('ignored a page call that carried a wrong invoke key').length;
  await session.executeSync(
    `const [key] = arguments;
    window.outcome = 'pending';
    fetch('ipc://localhost/plugin%3Awindow%7Cinternal_toggle_maximize', { method: 'POST', body: '{}',
      headers: { 'Content-Type': 'application/json', 'Tarnel-Invoke-Key': key, 'Tarnel-Callback': '1', 'Tarnel-Error': '2' } })
      .then((r) => { window.outcome = 'answered ' + r.status; }, (e) => { window.outcome = 'failed ' + e; });
    window.ipc.postMessage(JSON.stringify({ cmd: 'plugin:window|internal_toggle_maximize', callback: 1, error: 2,
      payload: {}, options: {}, invokeKey: key }));
    return true;`,
    WRONG_KEY,
  );
  // Released at once, as a request lost on its way: no answer, no status.
  // Both calls are judged once the two reports are out; a busy machine may
  // take longer than the 1.5 s after which they are looked at.
  const reports = () => session.driverOutput().split('ignored a page call that carried a wrong invoke key').length - errorsBefore;
  await waitUntil(async () => reports() >= 2 && (await session.executeSync('return window.outcome')) !== 'pending',
    { timeoutMs: 30000, what: 'both calls to be refused' });
  await sleep(1500);
  assert.equal(await session.executeSync('return window.outcome'), 'failed TypeError: Load failed');
  assert.equal(await isMaximized(), before);
  const output = session.driverOutput();
  assert.equal(output.split('ignored a page call that carried a wrong invoke key').length - errorsBefore, 2);
  assert.ok(!output.includes(WRONG_KEY));

  // The same toggle with the page's own key does run.
  await session.executeAsync(`const done = arguments[arguments.length - 1];
    CommandBridge.invoke('plugin:window|internal_toggle_maximize').then(done, done);`);
  const deadline = Date.now() + 30000;
  let after = before;
  while (after === before && Date.now() < deadline) {
    await sleep(100);
    after = await isMaximized();
  }
  assert.equal(after, !before);
});

// Its requests to the program are stopped inside its own process, so its
// bridge posts its calls as messages: each settles at once, refused by the
// access list with the page's address as the call's origin, or, for the one
// command granted to every origin, carried to the routing. Of a message over
// 64 Ki characters only the call's head reaches the program.
test('a page of a remote origin is refused the device and component commands, at once, on either side of the size it may post whole', async () => {
  const server = http.createServer((request, response) => {
    response.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
    response.end('<!doctype html><title>remote</title><p>remote page</p>');
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  try {
    await session.navigate(`http://127.0.0.1:${server.address().port}/page.html`);
    const tooLarge = 'the arguments of a call from a page of another origin are larger than 65536 characters';
    const table = [
      // [command, characters of a text argument, expected]
      ['read_scale', 0, { err: 'Command read_scale not allowed by ACL' }],
      ['plugin:app|version', 0, { err: 'Command plugin:app|version not allowed by ACL' }],
      ['print_raw', 60000, { err: 'Command print_raw not allowed by ACL' }],
      ['print_raw', 70000, { err: 'Command print_raw not allowed by ACL' }],
      ['print_raw', 8 * 1024 * 1024, { err: 'Command print_raw not allowed by ACL' }],
      ['plugin:channel|fetch', 0, { err: 'Command fetch not found' }],
      ['plugin:channel|fetch', 60000, { err: 'Command fetch not found' }],
      ['plugin:channel|fetch', 70000, { err: tooLarge }],
    ];
    const got = await session.executeAsync(
      `const [table] = arguments;
      const done = arguments[arguments.length - 1];
      const settled = (p) => Promise.race([p.then((v) => ({ ok: v }), (e) => ({ err: String(e) })), new Promise((r) => setTimeout(() => r('unsettled'), 5000))]);
      (async () => {
        const out = [];
        for (const [cmd, size] of table) out.push(await settled(CommandBridge.invoke(cmd, size ? { text: 'x'.repeat(size) } : {})));
        out.push(await settled(fetch('ipc://localhost/plugin%3Aapp%7Cversion', { method: 'POST', body: '{}' }).then((r) => r.status)));
        done(out);
      })();`,
      table,
    );
    table.forEach(([cmd, size, expected], i) => assert.deepEqual(got[i], expected, `${cmd} ${size}`));
    assert.deepEqual(got[table.length], { err: 'TypeError: Load failed' });
  } finally {
    server.close();
  }
});
