// Requests that the bridge refuses, in the real program: one over the largest
// body it takes, and one holding far more values than its size allows, get
// their texts and the next call is answered; a flood of calls
// with a wrong key leaves nothing behind and writes a bounded number of lines.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { startSession } from './lib/webdriver.mjs';
import { BLOCK_PROTOCOL } from './lib/page-scripts.mjs';

const START = 'tarnel://localhost/index.html';
const LARGEST_BODY = 160 * 1024 * 1024;
const WRONG_KEY_LINE = 'ignored a page call that carried a wrong invoke key';
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

let session;

before(async () => {
  session = await startSession();
  await session.setTimeouts({ script: 120000 });
  await session.navigate(START);
  await session.waitFor('return typeof CommandBridge === "object"');
});

after(async () => {
  await session?.close();
});

function residentBytes(pid) {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  return Number(/^VmRSS:\s+(\d+) kB/m.exec(status)[1]) * 1024;
}

test('a body over the largest size gets its text, and the next call is answered', async () => {
  const got = await session.executeAsync(
    `const [size] = arguments;
    const done = arguments[arguments.length - 1];
    const outcome = (p) => p.then((v) => ({ ok: v }), (e) => ({ err: e }));
    (async () => {
      const tooLarge = await outcome(CommandBridge.invoke('print_raw', new Uint8Array(size + 1)));
      const next = await outcome(CommandBridge.invoke('plugin:app|version'));
      done({ tooLarge, next });
    })();`,
    LARGEST_BODY,
  );
  assert.deepEqual(got, { tooLarge: { err: `the request body is larger than ${LARGEST_BODY} bytes` }, next: { ok: '1.0.0' } });
});

test('a message over the largest size, from a page whose protocol is blocked, gets the same text', async () => {
  await session.navigate(START);
  await session.waitFor('return typeof CommandBridge === "object"');
  const got = await session.executeAsync(
    `const [size] = arguments;
    const done = arguments[arguments.length - 1];
    const outcome = (p) => p.then((v) => ({ ok: v }), (e) => ({ err: e }));
    ${BLOCK_PROTOCOL}
    (async () => {
      const tooLarge = await outcome(CommandBridge.invoke('print_raw', { kind: 'network', address: '127.0.0.1:9', data: 'a'.repeat(size) }));
      const next = await outcome(CommandBridge.invoke('plugin:app|version'));
      done({ tooLarge, next });
    })();`,
    LARGEST_BODY,
  );
  assert.deepEqual(got, { tooLarge: { err: `the request body is larger than ${LARGEST_BODY} bytes` }, next: { ok: '1.0.0' } });
  // The next test's page may use the protocol again.
  await session.navigate(START);
  await session.waitFor('return typeof CommandBridge === "object"');
});

test('a body of a million empty objects is refused with its text before they are built, and the next call is answered', async () => {
  const pid = session.programPid;
  const before = residentBytes(pid);
  const got = await session.executeAsync(
    `const done = arguments[arguments.length - 1];
    const outcome = (p) => p.then((v) => ({ ok: v }), (e) => ({ err: e }));
    (async () => {
      const objects = await outcome(CommandBridge.invoke('print_raw', new Array(1000000).fill({})));
      const next = await outcome(CommandBridge.invoke('plugin:app|version'));
      done({ objects, next });
    })();`,
  );
  assert.match(String(got.objects.err), /^the arguments hold more than \d+ values \(a byte array counts as one\): too many for the size of the call$/);
  assert.deepEqual(got.next, { ok: '1.0.0' });
  // A million objects as the JSON library holds them take about 70 MB.
  assert.ok(residentBytes(pid) - before < 32 * 1024 * 1024, `resident memory grew by ${residentBytes(pid) - before} bytes`);
});

// Refused once its head is read, a call settles at once on the message
// channel too, with the protocol's text; 2 and 20 MiB.
test('calls of too many values, from a page whose protocol is blocked, get the protocol\'s text at once', async () => {
  const texts = [];
  for (const blocked of [false, true]) {
    await session.navigate(START);
    await session.waitFor('return typeof CommandBridge === "object"');
    const got = await session.executeAsync(
      `const [blocked] = arguments;
      const done = arguments[arguments.length - 1];
      if (blocked) { ${BLOCK_PROTOCOL} }
      const settled = (p) => Promise.race([p.then((v) => ({ ok: v }), (e) => ({ err: e })),
        new Promise((r) => setTimeout(() => r('unsettled'), 20000))]);
      (async () => {
        const out = [];
        for (const mib of [2, 20]) out.push(await settled(CommandBridge.invoke('print_raw', new Array(Math.floor((mib * 1024 * 1024) / 3)).fill({}))));
        out.push(await settled(CommandBridge.invoke('plugin:app|version')));
        done(out);
      })();`,
      blocked,
    );
    assert.equal(got.length, 3);
    for (const outcome of got.slice(0, 2)) {
      assert.match(String(outcome.err), /^the arguments hold more than \d+ values \(a byte array counts as one\): too many for the size of the call$/);
    }
    assert.deepEqual(got[2], { ok: '1.0.0' });
    texts.push(got);
  }
  assert.deepEqual(texts[1], texts[0]);
  // The next test's page may use the protocol again.
  await session.navigate(START);
  await session.waitFor('return typeof CommandBridge === "object"');
});

test('10,000 calls with a wrong key: each fails at once, memory returns, few report lines', async () => {
  const pid = session.programPid;
  const flood = (count) =>
    session.executeAsync(
      `const [count] = arguments;
      const done = arguments[arguments.length - 1];
      (async () => {
        const outcomes = {};
        for (let sent = 0; sent < count; sent += 250) {
          const batch = [];
          for (let i = sent; i < Math.min(count, sent + 250); i++) {
            batch.push(fetch('ipc://localhost/print_raw', { method: 'POST', body: '{"kind":"usb","address":"P","data":[1]}',
              headers: { 'Content-Type': 'application/json', 'Tarnel-Invoke-Key': 'WRONG-KEY-0123456789',
                         'Tarnel-Callback': String(i), 'Tarnel-Error': String(i + 1) } })
              .then((r) => 'answered ' + r.status, (e) => 'failed ' + e));
          }
          for (const outcome of await Promise.all(batch)) outcomes[outcome] = (outcomes[outcome] || 0) + 1;
        }
        done(outcomes);
      })();`,
      count,
    );
  const lines = () => session.driverOutput().split(WRONG_KEY_LINE).length - 1;
  // The first thousand bring in what any request needs once.
  await flood(1000);
  await sleep(1500);
  const linesBefore = lines();
  const residentBefore = residentBytes(pid);
  const started = Date.now();
  assert.deepEqual(await flood(10000), { 'failed TypeError: Load failed': 10000 });
  const seconds = (Date.now() - started) / 1000;
  await sleep(1500);
  const grown = residentBytes(pid) - residentBefore;
  assert.ok(Math.abs(grown) <= 5 * 1024 * 1024, `resident memory moved by ${(grown / 1048576).toFixed(1)} MiB`);
  // At most ten at once, then one a second (with the count of the rest).
  const written = lines() - linesBefore;
  assert.ok(written >= 1 && written <= 10 + Math.ceil(seconds) + 2, `${written} report lines in ${seconds} s`);
  assert.ok(!session.driverOutput().includes('WRONG-KEY-0123456789'));
  assert.equal(await session.executeAsync(`const done = arguments[arguments.length - 1];
    CommandBridge.invoke('plugin:app|version').then(done, done);`), '1.0.0');
});
