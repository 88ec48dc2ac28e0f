// The invoice print page in the real program: built without a service address
// it says so at once instead of loading for ever; built for a service on
// loopback (build/tarnel-dadu-loopback-service, its port in
// build/test-service.json) it shows the invoice that a fake service there
// sends, row numbers as text included.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { root, startSession } from './lib/webdriver.mjs';

const PRINT_PAGE = 'tarnel://localhost/print/invoice/?id=1&size=80';
const SIGN_IN = `localStorage.setItem('tarnel.session', JSON.stringify({ accessToken: 'a', refreshToken: 'r', user: {} }));
                 localStorage.setItem('tarnel.business', 'b1');`;

const invoice = {
  id: 1,
  type: 'sale',
  number: '1404-00587',
  date: '2025-06-01',
  person: null,
  lines: [{ id: 17, row: '1', description: 'چلوکباب کوبیده', item: null, qty: '2.000', unitName: 'پرس', unitPrice: '1250000', discount: '0', taxAmount: '0', lineTotal: '2500000' }],
  subtotal: '2500000',
  lineDiscount: '0',
  discount: '0',
  taxTotal: '0',
  total: '2500000',
  paidAmount: '2500000',
  notes: '',
};
const tenant = { tenant: { id: 'b1', name: 'رستوران نمونه', settings: { contact: { phone: '071-32345678' } } } };

const SILENT = Symbol('silent');

// The fake service, on 127.0.0.1 only. It records what it is asked; its
// answers can be changed while it runs.
async function startFakeService(port) {
  const requests = [];
  const routes = { '/api/v1/tenant': tenant, '/api/v1/invoices/1': invoice, '/api/v1/print-templates': [] };
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    requests.push({ method: req.method, path: url.pathname, headers: req.headers });
    res.setHeader('access-control-allow-origin', '*');
    res.setHeader('access-control-allow-headers', 'authorization, x-tenant-id, accept, content-type');
    res.setHeader('access-control-allow-methods', 'GET');
    if (req.method === 'OPTIONS') return res.writeHead(204).end();
    const body = routes[url.pathname];
    if (body === undefined) return res.writeHead(404).end();
    // Takes the request and never answers.
    if (body === SILENT) return undefined;
    res.writeHead(200, { 'content-type': 'application/json' }).end(JSON.stringify(body));
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', resolve);
  });
  return {
    requests,
    routes,
    close: () =>
      new Promise((resolve) => {
        server.close(resolve);
        server.closeAllConnections();
      }),
  };
}

// The program built for the fake service, signed in, with the service at the
// port this build folder's front end was built for; both end with `body`.
async function withLoopbackProgram(body) {
  const { port } = JSON.parse(readFileSync(path.join(root, 'build', 'test-service.json'), 'utf8'));
  const service = await startFakeService(port);
  const session = await startSession({ binary: path.join(root, 'build', 'tarnel-dadu-loopback-service') });
  try {
    await session.navigate('tarnel://localhost/index.html');
    await session.executeSync(SIGN_IN);
    await body({ service, session });
  } finally {
    await session.close();
    await service.close();
  }
}

test('built without a service address, the print page shows an error within a few seconds', async () => {
  const session = await startSession();
  try {
    await session.navigate('tarnel://localhost/index.html');
    await session.executeSync(SIGN_IN);
    const started = Date.now();
    await session.navigate(PRINT_PAGE);
    const shown = await session.waitFor("return document.querySelector('[role=alert]')?.textContent", { timeoutMs: 30000 });
    assert.equal(shown, 'نشانی سرور در این نسخه برنامه تعیین نشده است.');
    // Known without asking anyone: shown before a request's 15 s bound, which
    // a wait for an answer would reach; the rest of the 15 s (about 1 s is
    // needed on a quiet machine) is room for a busy one.
    assert.ok(Date.now() - started < 15000, `shown after ${Date.now() - started} ms`);
    assert.equal(await session.executeSync("return document.querySelector('[role=status]')"), null);
  } finally {
    await session.close();
  }
});

test('built for a service on loopback, the print page shows the invoice it sends with a row number as text', async () => {
  await withLoopbackProgram(async ({ service, session }) => {
    await session.navigate(PRINT_PAGE);
    const layout = await session.waitFor("return document.querySelector('[data-layout]')?.dataset.layout", { timeoutMs: 15000 });
    assert.equal(layout, 'receipt');
    const text = await session.executeSync("return document.querySelector('[data-layout]').textContent");
    assert.ok(text.includes('رستوران نمونه'), text);
    assert.ok(text.includes('۱۴۰۴-۰۰۵۸۷'), text);
    assert.ok(text.includes('چلوکباب کوبیده'), text);
    const asked = [...new Set(service.requests.filter((r) => r.method === 'GET').map((r) => r.path))].sort();
    assert.deepEqual(asked, ['/api/v1/invoices/1', '/api/v1/print-templates', '/api/v1/tenant']);
    const invoiceRequest = service.requests.find((r) => r.method === 'GET' && r.path === '/api/v1/invoices/1');
    assert.equal(invoiceRequest.headers.authorization, 'Bearer a');
    assert.equal(invoiceRequest.headers['x-tenant-id'], 'b1');
    assert.equal(invoiceRequest.headers.origin, 'tarnel://localhost');
  });
});

// A business bundle that differs in fields the page never prints.
const tenantVariants = [
  ['a numeric business id', { ...tenant, tenant: { ...tenant.tenant, id: 7 } }],
  ['a numeric fiscal year id', { ...tenant, fiscalYears: [{ id: 1404, isCurrent: true }] }],
  ['an unknown mode', { ...tenant, mode: 'pos' }],
  ['null permissions', { ...tenant, permissions: null }],
];

test('built for a service on loopback, the print page shows the invoice whatever the bundle holds in fields it does not print, and a Persian error from the answer, before the 15 s request bound, for a bundle it cannot use', async () => {
  await withLoopbackProgram(async ({ service, session }) => {
    const tenantRequests = () => service.requests.filter((r) => r.method === 'GET' && r.path === '/api/v1/tenant').length;
    for (const [name, bundle] of tenantVariants) {
      service.routes['/api/v1/tenant'] = bundle;
      await session.navigate(PRINT_PAGE);
      const shown = await session.waitFor(
        "return document.querySelector('[data-layout], [role=alert]') && (document.querySelector('[data-layout]')?.textContent ?? 'alert: ' + document.querySelector('[role=alert]').textContent)",
        { timeoutMs: 15000 },
      );
      assert.ok(shown.includes('رستوران نمونه'), `${name}: ${shown}`);
    }

    service.routes['/api/v1/tenant'] = { ...tenant, tenant: { ...tenant.tenant, name: 42 } };
    const before = tenantRequests();
    const started = Date.now();
    await session.navigate(PRINT_PAGE);
    const alert = await session.waitFor("return document.querySelector('[role=alert]')?.textContent", { timeoutMs: 30000 });
    // Judged from the answer, not from the 15 s bound on waiting for one.
    assert.ok(Date.now() - started < 15000, `shown after ${Date.now() - started} ms`);
    assert.equal(alert, '«نام» کسب\u200cوکار در پاسخ سرور نامعتبر است.');
    assert.equal(await session.executeSync("return document.querySelector('[role=status], [data-layout]')"), null);
    assert.equal(tenantRequests() - before, 1);
  });
});

test('built for a service on loopback that takes the requests and never answers, the print page says so in Persian once the 15 s bound has passed, and tries again when asked', async () => {
  await withLoopbackProgram(async ({ service, session }) => {
    for (const route of ['/api/v1/tenant', '/api/v1/invoices/1']) {
      const answer = service.routes[route];
      service.routes[route] = SILENT;
      const started = Date.now();
      await session.navigate(PRINT_PAGE);
      const alert = await session.waitFor("return document.querySelector('[role=alert] > div')?.textContent", { timeoutMs: 40000 });
      const after = Date.now() - started;
      assert.equal(alert, 'سرور در ۱۵ ثانیه پاسخ نداد. اتصال را بررسی کنید و دوباره تلاش کنید.', route);
      // The bound, not something sooner, ended the wait; the margin above it is for a busy machine.
      assert.ok(after >= 15000, `${route}: shown after ${after} ms`);
      assert.equal(await session.executeSync("return document.querySelector('[data-layout]')"), null);

      service.routes[route] = answer;
      await session.executeSync("document.querySelector('[role=alert] button').click()");
      const layout = await session.waitFor("return document.querySelector('[data-layout]')?.dataset.layout", { timeoutMs: 15000 });
      assert.equal(layout, 'receipt', route);
    }
  });
});
