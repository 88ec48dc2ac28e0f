// Command bridge benchmark through the real program (WebKitWebDriver, under a
// display: `bash scripts/with-display.sh node bench/bridge.bench.mjs`).
//
// Each bridge figure is printed beside a baseline measured in the same page
// in the same run: a page-side fetch that POSTs the same body to the
// private origin. Ratios are bridge time / baseline time (lower is better).
//   - a trivial command (plugin:app|version) called back to back: calls/s;
//   - one print_raw carrying 64 KiB and 1 MiB to a loopback printer, from
//     invoke to its answer.
// TARNEL_EXE picks the program (default build/tarnel-dadu).
import net from 'node:net';
import { startSession } from '../e2e/lib/webdriver.mjs';

const TRIVIAL_CALLS = Number(process.env.BENCH_CALLS ?? 2000);
const ROUNDS = Number(process.env.BENCH_ROUNDS ?? 15);

const sink = net.createServer((socket) => socket.resume());
await new Promise((r) => sink.listen(0, '127.0.0.1', r));
const address = `127.0.0.1:${sink.address().port}`;

const session = await startSession();
try {
  await session.setTimeouts({ script: 600000 });
  await session.navigate('tarnel://localhost/index.html');

  const trivial = await session.executeAsync(
    `const [n] = arguments;
    const done = arguments[arguments.length - 1];
    (async () => {
      const time = async (once) => {
        for (let i = 0; i < 50; i++) await once();  // warm-up
        const start = performance.now();
        for (let i = 0; i < n; i++) await once();
        return (performance.now() - start) / n;
      };
      const bridge = await time(() => CommandBridge.invoke('plugin:app|version'));
      const fetchMs = await time(() => fetch('tarnel://localhost/index.html', { method: 'POST', body: '{}' }).then((r) => r.arrayBuffer()));
      done({ bridge, fetchMs });
    })().catch((e) => done({ error: String(e) }));`,
    TRIVIAL_CALLS,
  );
  if (trivial.error) throw new Error(trivial.error);
  console.log(
    `trivial command: ${(1000 / trivial.bridge).toFixed(0)} calls/s (${trivial.bridge.toFixed(3)} ms each); ` +
      `baseline fetch: ${(1000 / trivial.fetchMs).toFixed(0)} requests/s (${trivial.fetchMs.toFixed(3)} ms each); ` +
      `ratio ${(trivial.bridge / trivial.fetchMs).toFixed(2)}`,
  );

  for (const size of [64 * 1024, 1024 * 1024]) {
    const result = await session.executeAsync(
      `const [size, address, rounds] = arguments;
      const done = arguments[arguments.length - 1];
      (async () => {
        const bytes = new Uint8Array(size);
        for (let at = 0; at < size; at += 65536) crypto.getRandomValues(bytes.subarray(at, at + 65536));
        const data = Array.from(bytes);
        const args = { kind: 'network', address, data };
        const body = JSON.stringify(args);
        // The page's clock is coarse (about 1 ms): time all rounds together.
        const time = async (once) => {
          await once();  // warm-up
          const start = performance.now();
          for (let i = 0; i < rounds; i++) await once();
          return (performance.now() - start) / rounds;
        };
        const bridge = await time(() => CommandBridge.invoke('print_raw', args));
        const fetchMs = await time(() => fetch('tarnel://localhost/index.html', { method: 'POST', body,
          headers: { 'Content-Type': 'application/json' } }).then((r) => r.arrayBuffer()));
        done({ bridge, fetchMs, bodyBytes: body.length });
      })().catch((e) => done({ error: String(e) }));`,
      size,
      address,
      ROUNDS,
    );
    if (result.error) throw new Error(result.error);
    console.log(
      `print_raw ${size / 1024} KiB (JSON body ${(result.bodyBytes / 1024).toFixed(0)} KiB): ` +
        `${result.bridge.toFixed(2)} ms invoke to answer (mean of ${ROUNDS}); ` +
        `baseline fetch of the same body: ${result.fetchMs.toFixed(2)} ms; ratio ${(result.bridge / result.fetchMs).toFixed(2)}`,
    );
  }
} finally {
  await session.close();
  sink.close();
}
