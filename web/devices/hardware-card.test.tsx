// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { renderToString } from 'react-dom/server';
import { hydrateRoot } from 'react-dom/client';
import { ToastProvider } from '@/platform/toast';
import { Providers } from '@/platform/providers';
import { SettingsPage } from '@/admin/settings-page';
import { BROWSER_PRINT_MESSAGE, type AndroidBridge, type PrinterInfo } from './adapter';
import { DEVICE_SETTINGS_KEY, type DeviceSettings } from './settings';
import { HardwareSettingsCard, testPrintBytes } from './hardware-card';

// Storage that records every write and can refuse them.
class MemoryStorage {
  map = new Map<string, string>();
  writes: string[] = [];
  refuseWrites = false;
  getItem(key: string) { return this.map.get(key) ?? null; }
  setItem(key: string, value: string) {
    if (this.refuseWrites) throw new DOMException('full', 'QuotaExceededError');
    if (key === DEVICE_SETTINGS_KEY) this.writes.push(value);
    this.map.set(key, String(value));
  }
  removeItem(key: string) { this.map.delete(key); }
  clear() { this.map.clear(); }
  key(i: number) { return [...this.map.keys()][i] ?? null; }
  get length() { return this.map.size; }
}

let storage: MemoryStorage;

beforeEach(() => {
  storage = new MemoryStorage();
  vi.stubGlobal('localStorage', storage);
});

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

function store(settings: DeviceSettings) {
  storage.map.set(DEVICE_SETTINGS_KEY, JSON.stringify(settings));
}

function stored(): DeviceSettings {
  return JSON.parse(storage.map.get(DEVICE_SETTINGS_KEY) ?? 'null');
}

interface Invocation { command: string; args: Record<string, unknown> | undefined }

/** The desktop shell's bridge; `print` answers print_raw, `printers` list_printers. */
function desktop(options: { printers?: () => Promise<PrinterInfo[]>; print?: (args: Record<string, unknown>) => Promise<unknown>; os?: string } = {}) {
  const invocations: Invocation[] = [];
  vi.stubGlobal('CommandBridge', {
    ...(options.os !== undefined ? { os: options.os } : {}),
    invoke: (command: string, args?: Record<string, unknown>) => {
      invocations.push({ command, args });
      if (command === 'list_printers') return options.printers ? options.printers() : Promise.resolve([]);
      if (command === 'print_raw') return options.print ? options.print(args!) : Promise.resolve(null);
      return Promise.reject(`Command ${command} not found`);
    },
  });
  return invocations;
}

function android(devices: Record<string, unknown>[] = []) {
  const printed: unknown[] = [];
  const bridge: AndroidBridge = {
    isNativePlatform: () => true,
    Plugins: {
      TarnelPrinter: {
        list: async () => ({ devices }),
        print: async (args) => { printed.push(args); },
      },
    },
  };
  vi.stubGlobal('TarnelAndroid', bridge);
  return printed;
}

function showCard() {
  return render(
    <ToastProvider>
      <HardwareSettingsCard />
    </ToastProvider>,
  );
}

const kindSelect = () => screen.getByLabelText('نوع اتصال چاپگر') as HTMLSelectElement;
const paperSelect = () => screen.getByLabelText('عرض کاغذ') as HTMLSelectElement;
const printerSelect = () => screen.getByLabelText('چاپگر') as HTMLSelectElement;
const addressInput = () => screen.getByLabelText('آدرس IP:پورت') as HTMLInputElement;
const testButton = () => screen.getByRole('button', { name: 'چاپ آزمایشی' }) as HTMLButtonElement;
const optionTexts = (select: HTMLSelectElement) => [...select.options].map((o) => o.textContent);
const choose = (select: HTMLSelectElement, value: string) => fireEvent.change(select, { target: { value } });

function type(input: HTMLInputElement, text: string) {
  for (let i = 1; i <= text.length; i++) fireEvent.change(input, { target: { value: text.slice(0, i) } });
}

describe('the card on each platform', () => {
  it.each<[string, () => void, string, string[], boolean]>([
    ['desktop', () => desktop(), 'ویندوز', ['بدون چاپگر حرارتی', 'USB (چاپگر ویندوز)', 'شبکه (IP)'], true],
    ['Android', () => android(), 'اندروید', ['بدون چاپگر حرارتی', 'شبکه (IP)', 'بلوتوث'], false],
    ['browser', () => {}, 'مرورگر (چاپ مستقیم فقط در نسخه ویندوز/اندروید)', ['بدون چاپگر حرارتی', 'شبکه (IP)'], false],
  ])('%s: platform line, connection kinds and the scale port', async (_, setUp, label, kinds, scale) => {
    setUp();
    showCard();
    expect(screen.getByRole('heading').textContent).toBe('سختافزار این دستگاه');
    expect(await screen.findByText(`نسخه: ${label}`)).toBeTruthy();
    expect(optionTexts(kindSelect())).toEqual(kinds);
    expect(kindSelect().value).toBe('');
    // With no printer only the kind select (and on the desktop the scale port) is offered.
    expect(screen.queryByLabelText('عرض کاغذ')).toBeNull();
    expect(screen.queryByRole('button')).toBeNull();
    expect(screen.queryByRole('checkbox')).toBeNull();
    expect(screen.queryByLabelText('پورت ترازو (مثلاً COM3)') !== null).toBe(scale);
  });

  it.each([
    ['Linux', 'linux', 'لینوکس'],
    ['Windows', 'windows', 'ویندوز'],
  ])('on %s the desktop card names that system and its spooler printers', async (_, os, name) => {
    desktop({ os });
    showCard();
    expect(await screen.findByText(`نسخه: ${name}`)).toBeTruthy();
    expect(optionTexts(kindSelect())).toEqual(['بدون چاپگر حرارتی', `USB (چاپگر ${name})`, 'شبکه (IP)']);
    expect([...kindSelect().options].map((o) => o.value)).toEqual(['', 'usb', 'network']);
  });

  it('the first drawing of a pre-rendered page agrees with it, then shows the shell', async () => {
    const html = renderToString(<HardwareSettingsCard />);
    expect(html).toContain('مرورگر (چاپ مستقیم فقط در نسخه ویندوز/اندروید)');
    desktop({ os: 'linux' });
    const container = document.createElement('div');
    container.innerHTML = html;
    document.body.appendChild(container);
    const recoverable = vi.fn();
    let root: ReturnType<typeof hydrateRoot> | undefined;
    try {
      await act(async () => {
        root = hydrateRoot(container, <HardwareSettingsCard />, { onRecoverableError: recoverable });
      });
      expect(recoverable).not.toHaveBeenCalled();
      expect(container.textContent).toContain('نسخه: لینوکس');
      expect(within(container).getByLabelText('پورت ترازو (مثلاً COM3)')).toBeTruthy();
    } finally {
      act(() => root?.unmount());
      container.remove();
    }
  });
});

describe('changes are stored at once', () => {
  it('a new kind empties the address and keeps the paper; no printer keeps the checkboxes stored', async () => {
    desktop();
    store({ autoPrint: true, scaleBaud: 4800 });
    showCard();
    await waitFor(() => expect(screen.getByText('نسخه: ویندوز')).toBeTruthy());

    choose(kindSelect(), 'usb');
    expect(stored()).toEqual({ autoPrint: true, scaleBaud: 4800, printer: { kind: 'usb', address: '', paper: '80' } });
    expect(paperSelect().value).toBe('80');
    expect(optionTexts(paperSelect())).toEqual(['۸۰ میلیمتر', '۵۸ میلیمتر']);

    choose(paperSelect(), '58');
    expect(stored().printer).toEqual({ kind: 'usb', address: '', paper: '58' });

    choose(kindSelect(), 'network');
    expect(stored().printer).toEqual({ kind: 'network', address: '', paper: '58' });
    expect(addressInput().getAttribute('dir')).toBe('ltr');
    expect(addressInput().placeholder).toBe('192.168.1.50:9100');
    expect(screen.queryByLabelText('چاپگر')).toBeNull();

    fireEvent.click(screen.getByLabelText('باز شدن کشوی پول در پرداخت نقدی'));
    expect(stored().openDrawerOnCash).toBe(true);

    choose(kindSelect(), '');
    expect(stored()).toEqual({ autoPrint: true, openDrawerOnCash: true, scaleBaud: 4800 });
    expect(screen.queryByLabelText('عرض کاغذ')).toBeNull();
    expect(screen.queryByRole('checkbox')).toBeNull();

    // The paper width does not survive the removal of the printer; the checkboxes do.
    choose(kindSelect(), 'network');
    expect(stored().printer).toEqual({ kind: 'network', address: '', paper: '80' });
    expect((screen.getByLabelText('چاپ خودکار رسید پس از فروش') as HTMLInputElement).checked).toBe(true);
    expect((screen.getByLabelText('باز شدن کشوی پول در پرداخت نقدی') as HTMLInputElement).checked).toBe(true);

    fireEvent.click(screen.getByLabelText('چاپ خودکار رسید پس از فروش'));
    expect(stored().autoPrint).toBe(false);
    expect(stored().scaleBaud).toBe(4800);
  });

  it('shows the stored record once loaded', async () => {
    store({ printer: { kind: 'network', address: '10.0.0.7:9100', paper: '58' }, openDrawerOnCash: true, scalePort: 'COM4' });
    desktop();
    showCard();
    await waitFor(() => expect(addressInput().value).toBe('10.0.0.7:9100'));
    expect(kindSelect().value).toBe('network');
    expect(paperSelect().value).toBe('58');
    expect((screen.getByLabelText('چاپ خودکار رسید پس از فروش') as HTMLInputElement).checked).toBe(false);
    expect((screen.getByLabelText('باز شدن کشوی پول در پرداخت نقدی') as HTMLInputElement).checked).toBe(true);
    expect((screen.getByLabelText('پورت ترازو (مثلاً COM3)') as HTMLInputElement).value).toBe('COM4');
    expect(storage.writes).toEqual([]);
  });

  it('stores the scale port at each keystroke and removes it when cleared', async () => {
    desktop();
    store({ scaleBaud: 9600 });
    showCard();
    const port = (await screen.findByLabelText('پورت ترازو (مثلاً COM3)')) as HTMLInputElement;
    expect(port.getAttribute('dir')).toBe('ltr');
    type(port, 'COM3');
    expect(storage.writes.map((w) => JSON.parse(w).scalePort)).toEqual(['C', 'CO', 'COM', 'COM3']);
    expect(port.value).toBe('COM3');
    fireEvent.change(port, { target: { value: '' } });
    expect(storage.map.get(DEVICE_SETTINGS_KEY)).toBe('{"scaleBaud":9600}');
    expect(port.value).toBe('');
  });

  it.each([
    ['Persian digits', '۱۲۷.۰.۰.۱:۹۱۰۰', '127.0.0.1:9100'],
    ['Arabic-Indic digits', '١٩٢.١٦٨.١.٥٠', '192.168.1.50'],
    ['mixed digits', '۱۲۷.0.٠.1:9100', '127.0.0.1:9100'],
  ])('stores and sends a network address typed with %s in Latin digits', async (_, typed, latin) => {
    const invocations = desktop();
    showCard();
    choose(kindSelect(), 'network');
    type(addressInput(), typed);
    expect(stored().printer?.address).toBe(latin);
    expect(addressInput().value).toBe(latin);
    fireEvent.click(testButton());
    await screen.findByText('ارسال شد');
    expect(invocations.find((i) => i.command === 'print_raw')!.args).toMatchObject({ kind: 'network', address: latin });
  });

  it.each([
    ['COM۳', 'COM3'],
    ['COM١٢', 'COM12'],
    ['/dev/ttyUSB۰', '/dev/ttyUSB0'],
  ])('stores the scale port %s as %s', async (typed, latin) => {
    desktop();
    showCard();
    const port = (await screen.findByLabelText('پورت ترازو (مثلاً COM3)')) as HTMLInputElement;
    type(port, typed);
    expect(stored().scalePort).toBe(latin);
    expect(port.value).toBe(latin);
  });

  it('shows a change that storage refuses', async () => {
    storage.refuseWrites = true;
    showCard();
    choose(kindSelect(), 'network');
    type(addressInput(), '10.0.0.9');
    expect(addressInput().value).toBe('10.0.0.9');
    expect(testButton().disabled).toBe(false);
    expect(storage.map.has(DEVICE_SETTINGS_KEY)).toBe(false);
    expect(screen.queryByRole('alert')).toBeNull();
  });
});

describe('the printer list', () => {
  const listed: PrinterInfo[] = [
    { name: 'Kitchen', kind: 'usb', address: 'Kitchen' },
    { name: 'Lobby TCP', kind: 'network', address: '10.0.0.3' },
    { name: 'Counter', kind: 'usb', address: 'Counter' },
  ];

  it('offers the listed printers of the chosen kind, read once per showing of the card', async () => {
    const invocations = desktop({ printers: async () => listed });
    const first = showCard();
    choose(kindSelect(), 'usb');
    await waitFor(() => expect(optionTexts(printerSelect())).toEqual(['انتخاب', 'Kitchen', 'Counter']));
    expect([...printerSelect().options].map((o) => o.value)).toEqual(['', 'Kitchen', 'Counter']);
    choose(printerSelect(), 'Counter');
    expect(stored().printer).toEqual({ kind: 'usb', address: 'Counter', paper: '80' });
    choose(paperSelect(), '58');
    expect(invocations.filter((i) => i.command === 'list_printers')).toEqual([{ command: 'list_printers', args: undefined }]);

    first.unmount();
    showCard();
    await waitFor(() => expect(printerSelect().value).toBe('Counter'));
    expect(invocations.filter((i) => i.command === 'list_printers')).toHaveLength(2);
  });

  it('lists Android devices as Bluetooth printers', async () => {
    android([{ name: 'PT-210', address: '66:22:B3:01:02:03', kind: 'network' }]);
    showCard();
    choose(kindSelect(), 'bluetooth');
    await waitFor(() => expect(optionTexts(printerSelect())).toEqual(['انتخاب', 'PT-210']));
    choose(printerSelect(), '66:22:B3:01:02:03');
    expect(stored().printer).toEqual({ kind: 'bluetooth', address: '66:22:B3:01:02:03', paper: '80' });
  });

  it('a stored printer that has left the list is shown by its name, and the test print goes to it', async () => {
    const invocations = desktop({ printers: async () => listed });
    store({ printer: { kind: 'usb', address: 'Old Name', paper: '80' } });
    showCard();
    await waitFor(() => expect(optionTexts(printerSelect())).toEqual(['انتخاب', 'Kitchen', 'Counter', 'Old Name (در فهرست چاپگرها نیست)']));
    expect(printerSelect().value).toBe('Old Name');
    expect(printerSelect().selectedOptions[0].textContent).not.toBe('انتخاب');
    fireEvent.click(testButton());
    await screen.findByText('ارسال شد');
    expect(invocations.find((i) => i.command === 'print_raw')!.args).toMatchObject({ kind: 'usb', address: 'Old Name' });
    // Picking a listed printer drops the unlisted entry.
    choose(printerSelect(), 'Kitchen');
    expect(optionTexts(printerSelect())).toEqual(['انتخاب', 'Kitchen', 'Counter']);
  });

  it('a failed listing shows the stored printer as unlisted, silently; it still prints', async () => {
    let failList!: (reason: unknown) => void;
    const invocations = desktop({ printers: () => new Promise((_, reject) => { failList = reject; }) });
    store({ printer: { kind: 'usb', address: 'Old Name', paper: '80' } });
    showCard();
    await waitFor(() => expect(kindSelect().value).toBe('usb'));
    // Until the list has answered, the stored printer is shown by its address alone.
    expect(optionTexts(printerSelect())).toEqual(['انتخاب', 'Old Name']);
    await act(async () => failList('RPC server is unavailable. (0x800706BA)'));
    expect(optionTexts(printerSelect())).toEqual(['انتخاب', 'Old Name (در فهرست چاپگرها نیست)']);
    expect(printerSelect().value).toBe('Old Name');
    expect(screen.queryByRole('alert')).toBeNull();
    expect(testButton().disabled).toBe(false);
    fireEvent.click(testButton());
    await screen.findByText('ارسال شد');
    const print = invocations.find((i) => i.command === 'print_raw')!;
    expect(print.args).toMatchObject({ kind: 'usb', address: 'Old Name' });
  });
});

describe('the test print', () => {
  const TEST_PAGE = [
    0x1b, 0x40, 0x1b, 0x61, 0x01,
    ...[...'TARNEL TEST PRINT'].map((c) => c.charCodeAt(0)),
    0x0a,
    0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x30,
    0x1b, 0x64, 0x04,
    0x1d, 0x56, 0x42, 0x00,
  ];

  it('is exactly the ASCII test page, with no raster and no drawer pulse', () => {
    expect([...testPrintBytes()]).toEqual(TEST_PAGE);
    expect(TEST_PAGE).toHaveLength(5 + 17 + 1 + 10 + 3 + 4);
  });

  it('is enabled by one typed character and sends the page to the stored printer', async () => {
    const invocations = desktop();
    showCard();
    choose(kindSelect(), 'network');
    expect(testButton().disabled).toBe(true);
    expect(testButton().className).toContain('tarnel-button-outline');
    fireEvent.change(addressInput(), { target: { value: '1' } });
    expect(testButton().disabled).toBe(false);
    type(addressInput(), '127.0.0.1:9100');
    fireEvent.click(testButton());
    const toast = await screen.findByText('ارسال شد');
    expect(toast.className).toContain('tarnel-toast-success');
    expect(invocations.filter((i) => i.command === 'print_raw')).toEqual([
      { command: 'print_raw', args: { kind: 'network', address: '127.0.0.1:9100', data: Uint8Array.from(TEST_PAGE) } },
    ]);
    expect(stored().printer).toEqual({ kind: 'network', address: '127.0.0.1:9100', paper: '80' });
  });

  it.each<[string, () => void, string]>([
    [
      'the shell\'s own text on the desktop',
      () => desktop({ print: () => Promise.reject('اتصال به چاپگر: Connection refused (os error 111)') }),
      'اتصال به چاپگر: Connection refused (os error 111)',
    ],
    ['the fixed message in a browser', () => {}, BROWSER_PRINT_MESSAGE],
  ])('a failure shows %s as an error toast', async (_, setUp, message) => {
    setUp();
    store({ printer: { kind: 'network', address: '127.0.0.1:1', paper: '58' }, autoPrint: true });
    const before = storage.map.get(DEVICE_SETTINGS_KEY);
    showCard();
    await waitFor(() => expect(testButton().disabled).toBe(false));
    fireEvent.click(testButton());
    const toast = await screen.findByRole('alert');
    expect(toast.textContent).toBe(message);
    expect(toast.className).toContain('tarnel-toast-error');
    expect(screen.queryByText('ارسال شد')).toBeNull();
    expect(storage.map.get(DEVICE_SETTINGS_KEY)).toBe(before);
  });

  it('sends one job per press while earlier ones are under way, each ending in its own toast', async () => {
    const pending: ((value: unknown) => void)[] = [];
    const invocations = desktop({ print: () => new Promise((resolve) => pending.push(resolve)) });
    store({ printer: { kind: 'usb', address: 'Counter', paper: '80' } });
    showCard();
    await waitFor(() => expect(testButton().disabled).toBe(false));
    fireEvent.click(testButton());
    fireEvent.click(testButton());
    await waitFor(() => expect(pending).toHaveLength(2));
    expect(testButton().disabled).toBe(false);
    fireEvent.click(testButton());
    await waitFor(() => expect(pending).toHaveLength(3));
    expect(invocations.filter((i) => i.command === 'print_raw')).toHaveLength(3);
    await act(async () => pending.forEach((resolve) => resolve(null)));
    expect(screen.getAllByText('ارسال شد')).toHaveLength(3);
  });
});

describe('the settings page', () => {
  it('shows the hardware card under its heading without any sign-in', async () => {
    desktop();
    render(
      <Providers>
        <SettingsPage />
      </Providers>,
    );
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('تنظیمات');
    expect(screen.getByRole('heading', { level: 2 }).textContent).toBe('سختافزار این دستگاه');
    choose(kindSelect(), 'usb');
    expect(stored().printer).toEqual({ kind: 'usb', address: '', paper: '80' });
  });
});
