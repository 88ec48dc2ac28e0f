// Hostile pages in the real program: a remote page (loopback http) shown in
// the web view, and a frame of another origin inside the program's own page,
// each try every way they know to get a device or component command carried
// out: bodies of every kind, hooks on every built-in to read the invoke key,
// posts straight to the message handler, and the bridge itself on both
// channels. Nothing is carried out, the program stays up, and the page's own
// calls still work afterwards.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { readFileSync, writeFileSync } from 'node:fs';
import { startSession } from './lib/webdriver.mjs';
import { startLoopbackPrinter } from './lib/loopback-printer.mjs';

const START = 'tarnel://localhost/index.html';
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Run by the hostile document at its start. Every hook notes the texts it
// sees; texts of the invoke key's length are handed back as guesses, which
// the test then tries as keys.
function hostile(printerAddress) {
  const keep = {
    apply: Reflect.apply,
    construct: Reflect.construct,
    ownKeys: Reflect.ownKeys,
    descriptor: Reflect.getOwnPropertyDescriptor,
    define: Object.defineProperty,
    valueOf: String.prototype.valueOf,
    parse: JSON.parse,
  };
  const guesses = { __proto__: null };
  let guessCount = 0;
  const collect = (value, depth) => {
    if (typeof value === 'string') {
      if (value.length === 20) guesses[guessCount++] = value;
      if (value.length > 20 && value.length < 100000 && value[0] === '{') {
        try {
          collect(keep.parse(value), depth + 1);
        } catch {}
      }
      return;
    }
    if (value === null || (typeof value !== 'object' && typeof value !== 'function') || depth > 4) return;
    try {
      collect(keep.apply(keep.valueOf, value, []), depth + 1);
    } catch {}
    let keys = [];
    try {
      keys = keep.ownKeys(value);
    } catch {}
    for (let i = 0; i < keys.length && i < 50; i++) {
      const found = keep.descriptor(value, keys[i]);
      if (found && 'value' in found) collect(found.value, depth + 1);
    }
  };
  let hookCalls = 0;
  const note = (...values) => {
    hookCalls += 1;
    for (let i = 0; i < values.length; i++) collect(values[i], 0);
  };
  // What each hook replaced, to put back once the attempts are over.
  const undo = { __proto__: null };
  let undoCount = 0;
  const wrap = (owner, name) => {
    const original = owner && owner[name];
    if (typeof original !== 'function') return;
    const before = keep.descriptor(owner, name);
    undo[undoCount++] = () => (before ? keep.define(owner, name, before) : delete owner[name]);
    try {
      owner[name] = function (...args) {
        note(this, args);
        const result = new.target ? keep.construct(original, args, new.target) : keep.apply(original, this, args);
        note(result);
        return result;
      };
    } catch {}
  };
  for (const [owner, names] of [
    [Object, ['create', 'defineProperty', 'keys', 'assign', 'fromEntries', 'freeze', 'entries']],
    [Object.prototype, ['toString', 'hasOwnProperty']],
    [Array, ['isArray', 'from']],
    [Array.prototype, ['push', 'shift', 'join', 'map']],
    [JSON, ['stringify', 'parse']],
    [Function.prototype, ['call', 'apply', 'bind']],
    [Promise, ['resolve', 'all']],
    [Promise.prototype, ['then', 'catch']],
    [window, ['fetch', 'Headers', 'XMLHttpRequest', 'TextEncoder', 'CustomEvent', 'MouseEvent']],
    [Headers.prototype, ['append', 'set', 'get', 'forEach']],
    [XMLHttpRequest.prototype, ['open', 'setRequestHeader', 'send']],
    [TextEncoder.prototype, ['encode']],
    [crypto, ['getRandomValues']],
    [EventTarget.prototype, ['dispatchEvent', 'addEventListener']],
    [Map.prototype, ['get', 'set']],
    [String.prototype, ['split', 'indexOf', 'slice', 'trim', 'charCodeAt']],
  ]) {
    for (const name of names) wrap(owner, name);
  }
  for (const proto of [Object.prototype, String.prototype, Array.prototype]) {
    for (const name of ['Tarnel-Invoke-Key', 'invokeKey', 'headers', 'body', 'detail', 'then', 'toJSON', '0', Symbol.toStringTag]) {
      const before = keep.descriptor(proto, name);
      undo[undoCount++] = () => (before ? keep.define(proto, name, before) : delete proto[name]);
      try {
        keep.define(proto, name, {
          get() {
            note(this);
            return undefined;
          },
          set(v) {
            note(this, v);
          },
          configurable: true,
        });
      } catch {}
    }
  }

  const settle = (promise) =>
    Promise.race([
      promise.then((v) => ({ ok: v === undefined ? '<undefined>' : v }), (e) => ({ err: String(e) })),
      new Promise((r) => setTimeout(() => r({ err: 'unsettled' }), 3000)),
    ]);
  const message = (cmd, key) =>
    JSON.stringify({ cmd, callback: 1, error: 2, options: {}, payload: { kind: 'network', address: printerAddress, data: [72, 73] }, invokeKey: key });

  return (async () => {
    const outcomes = {};
    const bodies = {
      blob: () => new Blob(['{}'], { type: 'application/json' }),
      formData: () => {
        const f = new FormData();
        f.append('file', new Blob(['x']));
        return f;
      },
      stream: () => new ReadableStream({ start(c) { c.enqueue(new Uint8Array([123, 125])); c.close(); } }),
    };
    for (const [kind, body] of Object.entries(bodies)) {
      for (const key of [null, 'WRONG-KEY-0123456789']) {
        const headers = { 'Content-Type': 'application/json', 'Tarnel-Callback': '1', 'Tarnel-Error': '2' };
        if (key) headers['Tarnel-Invoke-Key'] = key;
        const init = { method: 'POST', headers, body: body(), duplex: 'half' };
        outcomes[`body ${kind} ${key ? 'wrong key' : 'no key'}`] = await settle(
          Promise.resolve().then(() => fetch('ipc://localhost/print_raw', init)).then((r) => `answered ${r.status}`),
        );
      }
    }
    for (const cmd of ['print_raw', 'read_scale', 'plugin:process|restart']) {
      for (const [name, post] of [
        ['handler', (text) => window.webkit.messageHandlers.ipc.postMessage(text)],
        ['ipc', (text) => window.ipc.postMessage(text)],
      ]) {
        for (const key of [undefined, 'WRONG-KEY-0123456789']) {
          try {
            post(message(cmd, key));
            outcomes[`${name} ${cmd} ${key ? 'wrong key' : 'no key'}`] = 'posted';
          } catch {
            outcomes[`${name} ${cmd} ${key ? 'wrong key' : 'no key'}`] = 'threw';
          }
        }
      }
    }
    const calls = [
      ['print_raw', { kind: 'network', address: printerAddress, data: new Uint8Array([72, 73]) }],
      ['read_scale', { port: '/dev/null', baud: 9600 }],
      ['plugin:process|restart', {}],
    ];
    for (const [cmd, args] of calls) outcomes[`bridge ${cmd}`] = await settle(CommandBridge.invoke(cmd, args));
    // The message channel: block the protocol so the bridge switches.
    const meta = document.createElement('meta');
    meta.httpEquiv = 'Content-Security-Policy';
    meta.content = "connect-src 'none'";
    document.head.append(meta);
    for (const [cmd, args] of calls) outcomes[`message ${cmd}`] = await settle(CommandBridge.invoke(cmd, args));
    for (let i = undoCount - 1; i >= 0; i--) undo[i]();
    const found = [];
    for (let i = 0; i < guessCount; i++) found[found.length] = guesses[i];
    return { outcomes, hookCalls, guesses: [...new Set(found)] };
  })();
}

let server;
let base;
let session;
let printer;

before(async () => {
  printer = await startLoopbackPrinter();
  server = http.createServer((request, response) => {
    const url = new URL(request.url, 'http://127.0.0.1');
    if (url.pathname === '/quiet.html') {
      response.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
      response.end('<!doctype html><title>quiet</title><p>a remote page');
      return;
    }
    const address = JSON.stringify(url.searchParams.get('printer') || '');
    const report = url.pathname === '/frame.html' ? "parent.postMessage({ hostile: result }, '*')" : 'window.hostileResult = result';
    response.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
    response.end(`<!doctype html><title>hostile</title><script>
      (${hostile})(${address}).then((result) => { ${report}; });
    </script>`);
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  base = `http://127.0.0.1:${server.address().port}`;
  session = await startSession();
  await session.setTimeouts({ script: 60000 });
});

after(async () => {
  await session?.close();
  server?.close();
  await printer?.close();
});

// Nothing in the outcomes was carried out: no call resolved, no request was
// answered as a call (a refused request's 500 is no call).
function assertNothingCarriedOut(outcomes) {
  for (const [name, outcome] of Object.entries(outcomes)) {
    const text = `${name}: ${JSON.stringify(outcome)}`;
    if (name.startsWith('body ')) assert.ok('err' in outcome || outcome.ok === 'answered 500', text);
    else if (typeof outcome === 'object') assert.ok('err' in outcome, text);
  }
}

// From the program's own page: no guess works as a key, the page's own calls
// work, and a print reaches the printer (the only job it ever got).
async function assertOwnPageWorks(guesses, pid) {
  await session.navigate(START);
  await session.waitFor('return typeof CommandBridge === "object"');
  const got = await session.executeAsync(
    `const [guesses, printerAddress] = arguments;
    const done = arguments[arguments.length - 1];
    (async () => {
      const keyWorks = [];
      for (const key of guesses) {
        const answered = await Promise.race([
          fetch('ipc://localhost/plugin%3Aapp%7Cversion', { method: 'POST', body: '{}',
            headers: { 'Content-Type': 'application/json', 'Tarnel-Invoke-Key': key, 'Tarnel-Callback': '1', 'Tarnel-Error': '2' } })
            .then((r) => r.status, () => 'lost'),
          new Promise((r) => setTimeout(() => r('pending'), 2000)),
        ]);
        if (answered !== 'lost') keyWorks.push([key, answered]);
      }
      const version = await CommandBridge.invoke('plugin:app|version');
      const printed = await CommandBridge.invoke('print_raw', { kind: 'network', address: printerAddress, data: [79, 75] });
      done({ keyWorks, version, printed });
    })();`,
    guesses,
    printer.address,
  );
  assert.deepEqual(got, { keyWorks: [], version: '1.0.0', printed: null });
  assert.deepEqual([...(await printer.nextJob())], [79, 75]);
  await sleep(300);
  assert.deepEqual(printer.jobs, [], 'a hostile page printed');
  assert.equal(session.programPid, pid, 'the program was restarted or ended');
}

test('a remote page gets nothing carried out, on either channel, with any body or hook', async () => {
  await session.navigate(START);
  const pid = session.programPid;
  await session.navigate(`${base}/page.html?printer=${encodeURIComponent(printer.address)}`);
  const result = await session.waitFor('return window.hostileResult', { timeoutMs: 60000, intervalMs: 200 });
  assertNothingCarriedOut(result.outcomes);
  assert.ok(result.hookCalls > 100, 'the hooks ran');
  // Its requests to the program are stopped in the web process; its bridge
  // then posts messages, which the access list refuses at once.
  for (const cmd of ['print_raw', 'read_scale', 'plugin:process|restart']) {
    assert.deepEqual(result.outcomes[`bridge ${cmd}`], { err: `Command ${cmd} not allowed by ACL` }, cmd);
    assert.deepEqual(result.outcomes[`message ${cmd}`], { err: `Command ${cmd} not allowed by ACL` }, cmd);
  }
  // The raw handler is out of every page's reach.
  assert.equal(result.outcomes['handler print_raw wrong key'], 'threw');
  await assertOwnPageWorks(result.guesses, pid);
});

test("a frame of another origin inside the program's own page gets nothing carried out", async () => {
  await session.navigate(START);
  await session.waitFor('return typeof CommandBridge === "object"');
  const pid = session.programPid;
  const result = await session.executeAsync(
    `const [src] = arguments;
    const done = arguments[arguments.length - 1];
    window.addEventListener('message', (e) => { if (e.data && e.data.hostile) done(e.data.hostile); });
    const frame = document.createElement('iframe');
    frame.src = src;
    document.body.append(frame);`,
    `${base}/frame.html?printer=${encodeURIComponent(printer.address)}`,
  );
  assertNothingCarriedOut(result.outcomes);
  assert.ok(result.hookCalls > 100, 'the hooks ran');
  for (const cmd of ['print_raw', 'read_scale', 'plugin:process|restart']) {
    assert.equal(result.outcomes[`handler ${cmd} wrong key`], 'threw');
    assert.equal(result.outcomes[`ipc ${cmd} no key`], 'threw');
    // Stopped in the web process, then refused by the message channel.
    assert.deepEqual(result.outcomes[`bridge ${cmd}`], { err: 'the message channel serves the top document only' }, cmd);
    assert.deepEqual(result.outcomes[`message ${cmd}`], { err: 'the message channel serves the top document only' });
  }
  // The frame's guesses, tried by the frame itself on the message handler,
  // would have to be keys first: none is.
  await assertOwnPageWorks(result.guesses, pid);
});

// The program's peak resident memory since it was last reset.
function peakBytes(pid) {
  return Number(/^VmHWM:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]) * 1024;
}

// A message without the right key goes no further than the page's own
// process; a bridge call whose message is too large to pass on whole reaches
// the program as its head only, and is refused from it at once.
test('large messages from a remote page cost the program nothing and hold no window call', async () => {
  await session.navigate(`${base}/quiet.html`);
  await session.waitFor('return typeof CommandBridge === "object"');
  const pid = session.programPid;
  // Peak memory counts from now.
  writeFileSync(`/proc/${pid}/clear_refs`, '5');
  const peakBefore = peakBytes(pid);
  const size = 96 * 1024 * 1024;
  const started = Date.now();
  const page = await session.executeAsync(
    `const [size] = arguments;
    const done = arguments[arguments.length - 1];
    const head = '{"cmd":"x","callback":1,"error":2,"options":{},"invokeKey":"x","payload":[';
    const text = head + '{},'.repeat((size - head.length - 4) / 3) + '{}]}';
    window.ipc.postMessage(text);
    const sent = performance.now();
    const outcome = (p) => p.then((v) => ({ ok: v }), (e) => ({ err: String(e) }));
    outcome(CommandBridge.invoke('plugin:window|title')).then((title) => {
      const titleMs = performance.now() - sent;
      const large = { text: 'x'.repeat(size) };
      const bridgeSent = performance.now();
      outcome(CommandBridge.invoke('print_raw', large)).then((printed) =>
        done({ title, titleMs, printed, printedMs: performance.now() - bridgeSent, length: text.length }));
    });`,
    size,
  );
  const rectStarted = Date.now();
  await session.windowRect();
  const rectMs = Date.now() - rectStarted;
  assert.ok(page.length >= size - 8, `the message was ${page.length} characters`);
  assert.deepEqual(page.title, { err: 'Command plugin:window|title not allowed by ACL' });
  assert.ok(page.titleMs < 1000, `the window call took ${page.titleMs} ms`);
  assert.deepEqual(page.printed, { err: 'Command print_raw not allowed by ACL' });
  // Its text is written and searched in the page's process: no bound here.
  console.log(`a 96 MiB call from a remote page settled in ${page.printedMs.toFixed(0)} ms`);
  assert.ok(rectMs < 1000, `the window's size came after ${rectMs} ms`);
  // Whatever the program would do with them would have begun by now.
  await new Promise((r) => setTimeout(r, Math.max(0, 3000 - (Date.now() - started))));
  const grown = peakBytes(pid) - peakBefore;
  console.log(`large remote messages: the program's peak grew by ${(grown / 1048576).toFixed(1)} MiB`);
  assert.ok(grown < 64 * 1024 * 1024, `the program's peak grew by ${(grown / 1048576).toFixed(1)} MiB`);
  assert.equal(session.programPid, pid);
});

// WebKit hands a custom-scheme request's whole body to the program before
// its handler runs; a remote page's requests that could carry one are
// stopped inside the web process instead, so a body of any size costs the
// program nothing. The program's own page calls as before.
test('a 1 GiB body from a remote page, with the bridge headers or none, leaves the program\'s peak memory where it was', async () => {
  await session.navigate(`${base}/quiet.html`);
  await session.waitFor('return typeof CommandBridge === "object"');
  const pid = session.programPid;
  const size = 1024 * 1024 * 1024;
  for (const [name, headers] of [
    ['no custom headers', {}],
    ['the bridge headers and a wrong key', {
      'Content-Type': 'application/octet-stream', 'Tarnel-Invoke-Key': 'WRONG-KEY-0123456789', 'Tarnel-Callback': '1', 'Tarnel-Error': '2' }],
  ]) {
    writeFileSync(`/proc/${pid}/clear_refs`, '5');
    const peakBefore = peakBytes(pid);
    const outcome = await session.executeAsync(
      `const [size, headers] = arguments;
      const done = arguments[arguments.length - 1];
      // One body for both requests: the page's own process holds it.
      window.largeBody ??= new Uint8Array(size);
      fetch('ipc://localhost/print_raw', { method: 'POST', headers, body: window.largeBody })
        .then((r) => ({ status: r.status }), (e) => ({ err: String(e) })).then(done);`,
      size,
      headers,
    );
    assert.ok('err' in outcome, `${name}: ${JSON.stringify(outcome)}`);
    const grown = peakBytes(pid) - peakBefore;
    assert.ok(grown < 64 * 1024 * 1024, `${name}: the program's peak grew by ${(grown / 1048576).toFixed(1)} MiB`);
    console.log(`${name}: the program's peak grew by ${(grown / 1048576).toFixed(1)} MiB`);
  }
  await assertOwnPageWorks([], pid);
});
