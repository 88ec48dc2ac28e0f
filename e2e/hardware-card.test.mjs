// The settings page's hardware card in the real program: the card lists the
// spooler's printers (a private CUPS scheduler), stores the choices typed with
// real key presses, and its test print reaches a printer played on loopback,
// through the spooler and over TCP; an unreachable printer shows the shell's text.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startSession } from './lib/webdriver.mjs';
import { startPrivateCups } from './lib/private-cups.mjs';
import { startLoopbackPrinter, closedPort } from './lib/loopback-printer.mjs';

const SETTINGS_PAGE = 'tarnel://localhost/settings';
const ELEMENT = 'element-6066-11e4-a6e9-4d5e-4b2c-8f2e-5d0b6c9c0d3d';
const TEST_PAGE_HEX =
  '1b40' + '1b6101' + Buffer.from('TARNEL TEST PRINT').toString('hex') + '0a' + Buffer.from('1234567890').toString('hex') + '1b6404' + '1d564200';

let session;
let cups;
let printer;

async function element(css) {
  const found = await session.command('POST', '/element', { using: 'css selector', value: css });
  return found[ELEMENT] ?? Object.values(found)[0];
}

// The control inside the Field whose label text is given.
async function control(label, tag) {
  return element(await session.executeSync(
    `const [label, tag] = arguments;
     const field = [...document.querySelectorAll('label')].find((l) => l.firstElementChild?.textContent === label);
     const el = field?.querySelector(tag);
     if (!el) return null;
     el.setAttribute('data-e2e', label);
     return '[data-e2e="' + label + '"]';`,
    label,
    tag,
  ));
}

// Picks an option by clicking it, as a user would.
async function choose(label, optionText) {
  const select = await control(label, 'select');
  assert.ok(select, `no select "${label}"`);
  const options = await session.command('POST', `/element/${select}/elements`, { using: 'css selector', value: 'option' });
  for (const option of options) {
    const id = option[ELEMENT] ?? Object.values(option)[0];
    if ((await session.command('GET', `/element/${id}/text`)) === optionText) {
      await session.command('POST', `/element/${id}/click`, {});
      return;
    }
  }
  assert.fail(`"${label}" has no option "${optionText}"`);
}

async function typeInto(label, text) {
  const input = await control(label, 'input');
  assert.ok(input, `no input "${label}"`);
  await session.command('POST', `/element/${input}/clear`, {});
  await session.command('POST', `/element/${input}/value`, { text });
}

const stored = () => session.executeSync("return JSON.parse(localStorage.getItem('tarnel.device'))");

async function pressTestPrint() {
  const button = await element('button.tarnel-button-outline');
  assert.equal(await session.command('GET', `/element/${button}/text`), 'چاپ آزمایشی');
  await session.command('POST', `/element/${button}/click`, {});
}

// The texts of the toasts that appear, by tone, once `count` of them are shown.
function toasts(count) {
  return session.waitFor(
    `const items = [...document.querySelectorAll('.tarnel-toast')].map((t) => [t.className.replace('tarnel-toast ', ''), t.textContent]);
     return items.length >= arguments[0] ? items : null;`,
    { args: [count], timeoutMs: 15000 },
  );
}

before(async () => {
  printer = await startLoopbackPrinter();
  cups = await startPrivateCups();
  await cups.addRawQueue('Counter', printer.port);
  session = await startSession({ env: { CUPS_SERVER: cups.socket } });
  await session.navigate(SETTINGS_PAGE);
  // The program runs on Linux here, and the card says so.
  await session.waitFor("return document.body.textContent.includes('نسخه: لینوکس')", { timeoutMs: 15000 });
});

after(async () => {
  await session?.close();
  await cups?.stop();
  await printer?.close();
});

test('lists the spooler printer, stores the choice and prints the test page through the spooler', async () => {
  assert.equal(await session.executeSync("return document.querySelector('h1').textContent"), 'تنظیمات');
  await choose('نوع اتصال چاپگر', 'USB (چاپگر لینوکس)');
  assert.deepEqual(await stored(), { printer: { kind: 'usb', address: '', paper: '80' } });
  await session.waitFor("return [...document.querySelectorAll('option')].some((o) => o.textContent === 'Counter')");
  await choose('چاپگر', 'Counter');
  await choose('عرض کاغذ', '۵۸ میلیمتر');
  assert.deepEqual(await stored(), { printer: { kind: 'usb', address: 'Counter', paper: '58' } });
  // What the selects show, not only what is stored.
  assert.deepEqual(await session.executeSync("return [...document.querySelectorAll('select')].map((s) => s.selectedOptions[0]?.textContent)"), [
    'USB (چاپگر لینوکس)',
    'Counter',
    '۵۸ میلیمتر',
  ]);
  await session.executeAsync('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()))');
  await session.screenshotTo('artifacts/hardware-card-desktop.png');
  await pressTestPrint();
  assert.deepEqual(await toasts(1), [['tarnel-toast-success', 'ارسال شد']]);
  const job = await printer.nextJob();
  assert.ok(job, 'the printer received no job');
  assert.equal(job.toString('hex'), TEST_PAGE_HEX);
});

// Digits as a Persian keyboard types them.
const persianDigits = (text) => text.replace(/[0-9]/g, (d) => String.fromCharCode(0x06f0 + Number(d)));

test('a network address typed in Persian digits prints over TCP; an unreachable one shows the shell\'s text in reading order', async () => {
  await choose('نوع اتصال چاپگر', 'شبکه (IP)');
  await typeInto('آدرس IP:پورت', persianDigits(`127.0.0.1:${printer.port}`));
  await typeInto('پورت ترازو (مثلاً COM3)', 'COM3');
  assert.deepEqual(await stored(), {
    printer: { kind: 'network', address: `127.0.0.1:${printer.port}`, paper: '58' },
    scalePort: 'COM3',
  });
  // The first test's toast leaves by itself after 4.5 s.
  await session.waitFor("return document.querySelectorAll('.tarnel-toast').length === 0", { timeoutMs: 10000 });
  await pressTestPrint();
  const job = await printer.nextJob();
  assert.ok(job, 'the printer received no job');
  assert.equal(job.toString('hex'), TEST_PAGE_HEX);

  await typeInto('آدرس IP:پورت', `127.0.0.1:${await closedPort()}`);
  await pressTestPrint();
  const shown = await toasts(2);
  assert.deepEqual(shown.slice(0, 2).sort(), [
    ['tarnel-toast-error', 'اتصال به چاپگر: Connection refused (os error 111)'],
    ['tarnel-toast-success', 'ارسال شد'],
  ]);
  // Where the web view draws each character of the error, left to right.
  const drawn = await session.executeSync(
    `const el = document.querySelector('.tarnel-toast-error');
     const chars = [];
     const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
     for (let n = walker.nextNode(); n; n = walker.nextNode()) {
       for (let i = 0; i < n.data.length; i++) {
         const range = document.createRange();
         range.setStart(n, i);
         range.setEnd(n, i + 1);
         const rect = range.getBoundingClientRect();
         chars.push([n.data[i], rect.left + rect.width / 2]);
       }
     }
     return chars.sort((a, b) => a[1] - b[1]).map((c) => c[0]).join('');`,
  );
  assert.equal(drawn, `Connection refused (os error 111) :${[...'اتصال به چاپگر'].reverse().join('')}`);
});
