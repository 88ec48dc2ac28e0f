// Automatic receipt printing inside the real program: the front end's receipt
// code, injected into the program's own start page, prints through the command
// bridge and print_raw to a network printer that the test plays on loopback.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { writeFile, mkdir } from 'node:fs/promises';
import { createRequire } from 'node:module';
import { startSession, root } from './lib/webdriver.mjs';
import { startLoopbackPrinter, closedPort } from './lib/loopback-printer.mjs';

const START_PAGE = 'tarnel://localhost/index.html';

// The receipt module and its example data, bundled from the front end's sources
// with the front end's own bundler. Nothing of it ships in the program.
async function receiptScript() {
  const web = path.join(root, 'web');
  const { build } = createRequire(path.join(web, 'package.json'))('esbuild');
  const result = await build({
    entryPoints: [path.join(web, 'devices', 'testing', 'receipt-page.ts')],
    bundle: true,
    write: false,
    format: 'iife',
    platform: 'browser',
    target: 'es2020',
    tsconfig: path.join(web, 'tsconfig.json'),
    define: { 'process.env.NEXT_PUBLIC_TARNEL_API_URL': '""' },
    logLevel: 'silent',
  });
  return result.outputFiles[0].text;
}

// Runs in the page: fixes the clock (the receipt prints the time of printing),
// stores the device settings, renders the receipt of the named example
// ("example", "figures" or "latin") and prints it automatically.
const PRINT_IN_PAGE = `
  const [settings, paidCash, example, done] = arguments;
  const RealDate = Date;
  const fixed = new RealDate(2024, 2, 20, 9, 7).getTime();
  window.Date = class extends RealDate {
    constructor(...args) { if (args.length === 0) super(fixed); else super(...args); }
    static now() { return fixed; }
  };
  const hex = (bytes) => Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
  (async () => {
    const t = window.receiptTest;
    const invoice = t.fixture[example + 'Invoice'];
    const business = t.fixture[example + 'Business'];
    localStorage.setItem('tarnel.device', JSON.stringify(settings));
    const rendered = await t.renderReceipt(invoice, business, settings.printer.paper, { openDrawer: paidCash });
    const png = t.rasterToPng(rendered);
    let printed, failure = null;
    try {
      printed = await t.autoPrintReceipt(invoice, business, paidCash);
    } catch (error) {
      failure = { isError: error instanceof Error, message: error instanceof Error ? error.message : String(error) };
    }
    return { rendered: hex(rendered), png, printed: printed ?? null, failure };
  })().then(done, (error) => done({ crashed: String(error) })).finally(() => { window.Date = RealDate; });
`;

let session;
let script;

before(async () => {
  [session, script] = await Promise.all([startSession(), receiptScript()]);
  await session.navigate(START_PAGE);
  await session.waitFor("return typeof window.CommandBridge === 'object' && document.readyState === 'complete'");
  await session.setTimeouts({ script: 30000 });
  await session.executeSync('(0, eval)(arguments[0])', script);
  assert.equal(await session.executeSync('return typeof window.receiptTest.autoPrintReceipt'), 'function');
});

after(async () => {
  await session?.close();
});

async function savePng(name, dataUrl) {
  await mkdir(path.join(root, 'artifacts'), { recursive: true });
  await writeFile(path.join(root, 'artifacts', name), Buffer.from(dataUrl.split(',')[1], 'base64'));
}

// Prints the named example to `printer` through the page; what the page
// rendered and the job the printer received.
async function printTo(printer, settings, paidCash, example) {
  const result = await session.executeAsync(PRINT_IN_PAGE, settings, paidCash, example);
  assert.equal(result.crashed, undefined);
  assert.equal(result.failure, null);
  assert.equal(result.printed, true);
  const job = await printer.nextJob();
  assert.ok(job, 'the printer received no job');
  return { result, job };
}

test('delivers exactly the bytes that the receipt renderer made to a network printer', async () => {
  const printer = await startLoopbackPrinter();
  try {
    const settings = { printer: { kind: 'network', address: printer.address, paper: '80' }, autoPrint: true, openDrawerOnCash: true };
    const { result, job } = await printTo(printer, settings, true, 'example');
    assert.equal(job.length, 32_062);
    assert.equal(job.toString('hex'), result.rendered);
    assert.equal(job.subarray(0, 10).toString('hex'), '1b401d7630004800bd01');
    assert.equal(job.subarray(-5).toString('hex'), '1b700019fa');
    await savePng('receipt-80-desktop.png', result.png);
  } finally {
    await printer.close();
  }
});

// What the printer received, decoded, against the receipt drawn piece by
// piece in WebKitGTK's canvas with every figure in its written order. The
// "figures" receipt: a phone and a document number with their groups, the
// date before the time, minus signs in front, Latin digits of free text left
// as written. The "latin" receipt: Latin names whose figures belong to them
// (Cafe 21, iPhone 15 Pro, Coca-Cola 330ml, Model X-200), each printed whole.
for (const example of ['figures', 'latin']) {
  for (const paper of ['80', '58']) {
    test(`prints every figure of the ${example} receipt in its written order on ${paper} mm paper`, async () => {
      const printer = await startLoopbackPrinter();
      try {
        const settings = { printer: { kind: 'network', address: printer.address, paper }, autoPrint: true };
        const { result, job } = await printTo(printer, settings, false, example);
        await savePng(`receipt-${example}-${paper}-desktop.png`, result.png);
        const compare = (swapped) =>
          session.executeSync('return window.receiptTest.compareFigures(...arguments)', job.toString('hex'), paper, swapped, example);
        const written = await compare(false);
        assert.equal(written.heights[0], written.heights[1]);
        assert.ok(written.ink > 2000, `the reference has ${written.ink} dots`);
        assert.equal(written.stray, 0, `${written.stray} dots differ from the reference`);
        // The comparison tells the orders apart: against the groups swapped, many dots differ.
        const swapped = await compare(true);
        assert.ok(swapped.stray > 200, `only ${swapped.stray} dots differ from the swapped reference`);
      } finally {
        await printer.close();
      }
    });
  }
}

test('fails with the shell\'s own text when the printer cannot be reached', async () => {
  const address = `127.0.0.1:${await closedPort()}`;
  const settings = { printer: { kind: 'network', address, paper: '58' }, autoPrint: true };
  const result = await session.executeAsync(PRINT_IN_PAGE, settings, false, 'example');
  assert.equal(result.crashed, undefined);
  assert.equal(result.printed, null);
  assert.deepEqual(result.failure, { isError: true, message: 'اتصال به چاپگر: Connection refused (os error 111)' });
});
