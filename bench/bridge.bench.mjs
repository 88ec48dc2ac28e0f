// Command bridge benchmark through the real program (WebKitWebDriver, under a
// display: `bash scripts/with-display.sh node bench/bridge.bench.mjs`).
//
// Each bridge figure is printed beside a baseline measured in the same page
// in the same run: a page-side fetch that POSTs the same body to a handler of
// another custom scheme in the same program, which reads the body to its last
// byte on the main loop as the bridge does and answers null (the GTK module
// bench/probe/body_sink.cpp, loaded through GTK_MODULES). The baseline's body
// is built before its clock starts; the bridge's clock includes everything
// the page does. Ratios are bridge time / baseline time (lower is better).
// The goal's baseline sends the JSON text as a string, as a page would; a
// second baseline sends the same JSON text already as UTF-8 bytes (a
// Uint8Array, as the bridge's page script sends a body holding byte views),
// printed beside it, so the share of the ratio that is WebKit's handling of a
// string body shows.
//   - a trivial command (plugin:app|version) called back to back;
//   - the hand-off of a device command to the device thread and back: a
//     print_raw whose printer kind is unknown (read and refused on the device
//     thread, no device touched) against a command of no such name with the
//     same arguments (read alike and refused on the main loop); the
//     difference is the hand-off's cost;
//   - print_raw through the front end's own path (the device adapter of
//     web/devices/adapter.ts, bundled by esbuild, given the stream as a
//     Uint8Array) to a loopback printer, from the call to its answer, for
//     1 byte, 64 KiB, 1 MiB and 8 MiB. The printer's byte count is checked.
// The page's clock ticks in whole milliseconds: calls are timed in batches,
// batches of the bridge and of the baseline alternate, and the median batch
// of each counts. TARNEL_EXE picks the program (default build/tarnel-dadu).
import { existsSync } from 'node:fs';
import { createRequire } from 'node:module';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { root, startSession } from '../e2e/lib/webdriver.mjs';

const TRIVIAL_CALLS = Number(process.env.BENCH_CALLS ?? 1000);
const BATCHES = Number(process.env.BENCH_BATCHES ?? 5);
const SIZES = [
  [1, 100],
  [64 * 1024, 20],
  [1024 * 1024, 4],
  [8 * 1024 * 1024, 1],
];
const sinkModule = path.join(root, 'build', 'bench', 'libtarnel_body_sink.so');
if (!existsSync(sinkModule)) throw new Error(`build the body sink first: ${sinkModule}`);

const requireWeb = createRequire(path.join(root, 'web', 'package.json'));
const { build } = requireWeb('esbuild');
const adapterScript = (
  await build({
    entryPoints: [path.join(root, 'web', 'devices', 'adapter.ts')],
    bundle: true,
    write: false,
    format: 'iife',
    globalName: 'benchDevices',
    platform: 'browser',
    target: 'es2022',
    tsconfig: path.join(root, 'web', 'tsconfig.json'),
    logLevel: 'error',
  })
).outputFiles[0].text;

let printed = 0;
const printer = net.createServer((socket) => socket.on('data', (chunk) => (printed += chunk.length)));
await new Promise((r) => printer.listen(0, '127.0.0.1', r));
const address = `127.0.0.1:${printer.address().port}`;

console.log(`load average at the start: ${os.loadavg().map((v) => v.toFixed(2)).join(' ')} on ${os.availableParallelism()} cores`);
const session = await startSession({ env: { GTK_MODULES: sinkModule } });
const ratios = [];
const sizeName = (size) => (size >= 1 << 20 ? `${size >> 20} MiB` : size >= 1 << 10 ? `${size >> 10} KiB` : `${size} B`);
let handOffCost = NaN;
try {
  await session.setTimeouts({ script: 600000 });
  await session.navigate('tarnel://localhost/index.html');
  await session.executeSync(`${adapterScript}; window.benchDevices = benchDevices; return true;`);
  // Both sides' helpers: alternating batches, median batch mean per side.
  const timing = `
    const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
    // sides: { name: once }; batches of each side alternate.
    const compare = async (sides, perBatch, batches) => {
      const names = Object.keys(sides);
      const means = Object.fromEntries(names.map((name) => [name, []]));
      for (const name of names) await sides[name]();
      for (let b = 0; b < batches; b++) {
        for (const name of names) {
          const start = performance.now();
          for (let i = 0; i < perBatch; i++) await sides[name]();
          means[name].push((performance.now() - start) / perBatch);
        }
      }
      return Object.fromEntries(names.map((name) => [name, median(means[name])]));
    };
    const sink = (body) => fetch('tarnel-sink://sink/', { method: 'POST', body, headers: { 'Content-Type': 'application/json' } })
      .then((r) => r.arrayBuffer().then(() => Number(r.headers.get('X-Body-Length'))));`;

  const trivial = await session.executeAsync(
    `const [n, batches] = arguments;
    const done = arguments[arguments.length - 1];
    ${timing}
    (async () => {
      if (await sink('{}') !== 2) throw new Error('the sink did not read the body');
      done(await compare({ bridge: () => CommandBridge.invoke('plugin:app|version'), baseline: () => sink('{}') }, n, batches));
    })().catch((e) => done({ error: String(e) }));`,
    Math.ceil(TRIVIAL_CALLS / BATCHES),
    BATCHES,
  );
  if (trivial.error) throw new Error(trivial.error);
  console.log(
    `trivial command: ${(1000 / trivial.bridge).toFixed(0)} calls/s (${trivial.bridge.toFixed(3)} ms each); ` +
      `baseline fetch: ${(1000 / trivial.baseline).toFixed(0)} requests/s (${trivial.baseline.toFixed(3)} ms each); ` +
      `ratio ${(trivial.bridge / trivial.baseline).toFixed(2)}`,
  );

  const handOff = await session.executeAsync(
    `const [n, batches, refusal] = arguments;
    const done = arguments[arguments.length - 1];
    ${timing}
    const refused = (command, text) => () =>
      CommandBridge.invoke(command, { kind: 'none', address: '', data: new Uint8Array(1) }).then(
        () => { throw new Error(command + ' succeeded'); },
        (reason) => { if (reason !== text) throw new Error(command + ' answered ' + String(reason)); });
    (async () => {
      done(await compare({
        device: refused('print_raw', refusal),
        main: refused('print_raws', 'Command print_raws not found'),
      }, n, batches));
    })().catch((e) => done({ error: String(e) }));`,
    Math.ceil(TRIVIAL_CALLS / BATCHES),
    BATCHES,
    'نوع چاپگر نامعتبر است',
  );
  if (handOff.error) throw new Error(handOff.error);
  handOffCost = handOff.device - handOff.main;
  console.log(
    `hand-off of a device command to its thread and back: print_raw refused on the device thread ` +
      `${handOff.device.toFixed(3)} ms, a command of no such name refused on the main loop ${handOff.main.toFixed(3)} ms: ` +
      `${handOffCost.toFixed(3)} ms (goal: well under 0.5 ms)`,
  );

  for (const [size, perBatch] of SIZES) {
    const before = printed;
    const result = await session.executeAsync(
      `const [size, address, perBatch, batches] = arguments;
      const done = arguments[arguments.length - 1];
      ${timing}
      (async () => {
        const bytes = new Uint8Array(size);
        for (let at = 0; at < size; at += 65536) crypto.getRandomValues(bytes.subarray(at, at + 65536));
        const printer = { kind: 'network', address, paper: '80' };
        const body = JSON.stringify({ kind: printer.kind, address: printer.address, data: Array.from(bytes) });
        const encoded = new TextEncoder().encode(body);
        const bodyBytes = encoded.length;
        if (await sink(body) !== bodyBytes) throw new Error('the sink did not read the whole body');
        if (await sink(encoded) !== bodyBytes) throw new Error('the sink did not read the whole byte body');
        const times = await compare(
          {
            bridge: () => benchDevices.getDevice().printRaw(printer, bytes),
            baseline: () => sink(body),
            bytesBaseline: () => sink(encoded),
          },
          perBatch,
          batches,
        );
        done({ ...times, bodyBytes, calls: 1 + perBatch * batches });
      })().catch((e) => done({ error: String(e) }));`,
      size,
      address,
      perBatch,
      BATCHES,
    );
    if (result.error) throw new Error(result.error);
    // The last connection may still be draining when the answer arrives.
    for (let i = 0; i < 100 && printed - before < size * result.calls; i++) await new Promise((r) => setTimeout(r, 20));
    if (printed - before !== size * result.calls) {
      throw new Error(`the printer got ${printed - before} bytes, not ${size * result.calls}`);
    }
    const ratio = result.bridge / result.baseline;
    const bytesRatio = result.bridge / result.bytesBaseline;
    ratios.push([size, ratio, bytesRatio]);
    console.log(
      `print_raw ${sizeName(size)} through the device adapter (JSON body ${(result.bodyBytes / 1024).toFixed(0)} KiB): ` +
        `${result.bridge.toFixed(2)} ms call to answer; baseline fetch of the same body as a string, read whole: ` +
        `${result.baseline.toFixed(2)} ms, ratio ${ratio.toFixed(2)}; ` +
        `the same body as a Uint8Array: ${result.bytesBaseline.toFixed(2)} ms, ratio ${bytesRatio.toFixed(2)}`,
    );
  }
} finally {
  await session.close();
  printer.close();
}
// The goal is stated for receipts of 64 KiB and up; 1 byte shows the fixed cost of a call.
const goalRatios = ratios.filter(([size]) => size >= 64 * 1024);
console.log(`load average at the end: ${os.loadavg().map((v) => v.toFixed(2)).join(' ')} on ${os.availableParallelism()} cores`);
console.log(
  `print_raw / fetch of the body as a Uint8Array (beside the goal, no goal of its own): ` +
    ratios.map(([size, , bytesRatio]) => `${sizeName(size)} ${bytesRatio.toFixed(2)}`).join(', '),
);
console.log(
  `print_raw / fetch of the body as a string: ${ratios.map(([size, ratio]) => `${sizeName(size)} ${ratio.toFixed(2)}`).join(', ')} ` +
    `(goal: at most 2 each from 64 KiB): ${goalRatios.every(([, ratio]) => ratio <= 2) ? 'met' : 'NOT met'}`,
);
console.log(
  `hand-off to the device thread and back: ${handOffCost.toFixed(3)} ms (goal: under 0.5 ms): ` +
    `${handOffCost < 0.5 ? 'met' : 'NOT met'}`,
);
