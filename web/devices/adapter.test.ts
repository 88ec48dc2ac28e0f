import { afterEach, describe, expect, it, vi } from 'vitest';
import { BROWSER_PRINT_MESSAGE, getDevice, toBase64, type AndroidBridge } from './adapter';

interface Invocation { command: string; args: unknown }

function fakeBridge(answer: (command: string, args: unknown) => Promise<unknown> = async () => null) {
  const invocations: Invocation[] = [];
  vi.stubGlobal('CommandBridge', {
    invoke: (command: string, args?: unknown) => {
      invocations.push({ command, args });
      return answer(command, args);
    },
  });
  return invocations;
}

function fakeAndroid(native: boolean, plugins: AndroidBridge['Plugins'] = {}) {
  const bridge: AndroidBridge = { isNativePlatform: () => native, Plugins: plugins };
  vi.stubGlobal('TarnelAndroid', bridge);
  return bridge;
}

afterEach(() => {
  vi.unstubAllGlobals();
});

describe('getDevice picks the platform on every call', () => {
  it.each<[string, () => void, string]>([
    ['nothing', () => {}, 'web'],
    ['the desktop bridge', () => fakeBridge(), 'windows'],
    ['both bridges', () => { fakeBridge(); fakeAndroid(true); }, 'windows'],
    ['a native Android bridge', () => fakeAndroid(true), 'android'],
    ['an Android bridge that is not native', () => fakeAndroid(false), 'web'],
  ])('with %s: %s', (_, setUp, platform) => {
    setUp();
    expect(getDevice().platform).toBe(platform);
  });

  it.each([
    ['linux', 'linux'],
    ['windows', 'windows'],
    [undefined, 'windows'],
    ['', 'windows'],
    [42, 'windows'],
  ])('on the desktop the system is what the shell tells (%j): %s', (os, system) => {
    vi.stubGlobal('CommandBridge', { invoke: async () => null, os });
    expect(getDevice()).toMatchObject({ platform: 'windows', system });
  });

  it('names no system off the desktop', () => {
    expect(getDevice().system).toBeUndefined();
    fakeAndroid(true);
    expect(getDevice().system).toBeUndefined();
  });

  it('holds nothing between calls', () => {
    expect(getDevice().platform).toBe('web');
    fakeBridge();
    expect(getDevice().platform).toBe('windows');
  });

  it('offers only the operations the platform has', () => {
    fakeBridge();
    const desktop = getDevice();
    expect(desktop.readScale).toBeTypeOf('function');
    expect('scanBarcode' in desktop).toBe(false);
    vi.unstubAllGlobals();
    fakeAndroid(true);
    const android = getDevice();
    expect(android.scanBarcode).toBeTypeOf('function');
    expect('readScale' in android).toBe(false);
    vi.unstubAllGlobals();
    const web = getDevice();
    expect('readScale' in web || 'scanBarcode' in web).toBe(false);
  });
});

describe('desktop adapter', () => {
  it('sends each operation as exactly one command', async () => {
    const printers = [{ name: 'POS-80', kind: 'usb', address: 'POS-80' }];
    const invocations = fakeBridge(async (command) => (command === 'list_printers' ? printers : command === 'read_scale' ? ' 12.5 kg' : null));
    const device = getDevice();
    expect(await device.listPrinters()).toEqual(printers);
    const stream = Uint8Array.of(0x1b, 0x40, 255);
    await expect(device.printRaw({ kind: 'network', address: '127.0.0.1:9100', paper: '80' } as never, stream)).resolves.toBeUndefined();
    await device.printRaw({ kind: 'usb', address: 'POS-80' }, new Uint8Array(0));
    expect(await device.readScale!('COM3')).toBe(' 12.5 kg');
    await device.readScale!('COM3', null);
    await device.readScale!('COM4', 0);
    await device.readScale!('COM5', 115200);
    expect(invocations).toEqual([
      { command: 'list_printers', args: undefined },
      { command: 'print_raw', args: { kind: 'network', address: '127.0.0.1:9100', data: Uint8Array.of(27, 64, 255) } },
      { command: 'print_raw', args: { kind: 'usb', address: 'POS-80', data: new Uint8Array(0) } },
      { command: 'read_scale', args: { port: 'COM3', baud: 9600 } },
      { command: 'read_scale', args: { port: 'COM3', baud: 9600 } },
      { command: 'read_scale', args: { port: 'COM4', baud: 0 } },
      { command: 'read_scale', args: { port: 'COM5', baud: 115200 } },
    ]);
    // The stream itself, not a copy as an array of numbers.
    expect((invocations[1].args as { data: unknown }).data).toBe(stream);
  });

  it.each([
    ['read_scale', 'پاسخی از ترازو دریافت نشد'],
    ['print_raw', 'اتصال به چاپگر: Connection refused (os error 111)'],
    ['list_printers', 'Command list_printers not found'],
  ])('turns the error text of %s into a failure with exactly that message', async (command, text) => {
    const invocations = fakeBridge(() => Promise.reject(text));
    const device = getDevice();
    const run = { read_scale: () => device.readScale!('COM3'), print_raw: () => device.printRaw({ kind: 'network', address: 'x' }, new Uint8Array(1)), list_printers: () => device.listPrinters() }[command]!;
    const error = await run().catch((e: unknown) => e);
    expect(error).toBeInstanceOf(Error);
    expect((error as Error).message).toBe(text);
    expect(invocations).toHaveLength(1);
  });
});

describe('Android adapter', () => {
  it('lists printers as bluetooth devices with all their members', async () => {
    fakeAndroid(true, {
      TarnelPrinter: {
        list: async () => ({ devices: [{ name: 'BT-58', address: 'AA:BB', kind: 'network', rssi: -40 }, { name: 'P2', address: 'CC:DD' }] }),
      },
    });
    expect(await getDevice().listPrinters()).toEqual([
      { name: 'BT-58', address: 'AA:BB', kind: 'bluetooth', rssi: -40 },
      { name: 'P2', address: 'CC:DD', kind: 'bluetooth' },
    ]);
  });

  it('prints base64 data with the printer kind and address', async () => {
    const print = vi.fn(async () => ({}));
    fakeAndroid(true, { TarnelPrinter: { print } });
    const device = getDevice();
    await device.printRaw({ kind: 'bluetooth', address: 'AA:BB' }, Uint8Array.of(0x1b, 0x40, 0xff, 0x00));
    await device.printRaw({ kind: 'network', address: '10.0.0.5:9100' }, new Uint8Array(0));
    expect(print.mock.calls).toEqual([
      [{ address: 'AA:BB', kind: 'bluetooth', data: 'G0D/AA==' }],
      [{ address: '10.0.0.5:9100', kind: 'network', data: '' }],
    ]);
  });

  it('passes plug-in failures on unchanged', async () => {
    const failure = { code: 'BT_OFF', message: 'Bluetooth is off' };
    fakeAndroid(true, { TarnelPrinter: { print: () => Promise.reject(failure) } });
    await expect(getDevice().printRaw({ kind: 'bluetooth', address: 'x' }, new Uint8Array(1))).rejects.toBe(failure);
  });

  it.each([
    [{ barcodes: [{ rawValue: '6260100' }, { rawValue: '999' }] }, '6260100'],
    [{ barcodes: [] }, null],
    [{}, null],
    [undefined, null],
    [{ barcodes: [{ format: 'EAN_13' }] }, null],
  ])('scan answer %j yields %j', async (answer, expected) => {
    fakeAndroid(true, { BarcodeScanner: { scan: async () => answer } });
    expect(await getDevice().scanBarcode!()).toBe(expected);
  });
});

describe('browser adapter', () => {
  it('lists no printers and refuses to print with its fixed text', async () => {
    const device = getDevice();
    expect(await device.listPrinters()).toEqual([]);
    await expect(device.printRaw({ kind: 'network', address: '1.2.3.4' }, new Uint8Array(1))).rejects.toThrow(BROWSER_PRINT_MESSAGE);
    expect(BROWSER_PRINT_MESSAGE).toBe('چاپ مستقیم در مرورگر پشتیبانی نمیشود؛ از نسخه ویندوز/اندروید یا چاپ معمولی استفاده کنید');
  });
});

describe('toBase64', () => {
  it('matches the standard alphabet and padding for every remainder', () => {
    for (let n = 0; n < 70; n++) {
      const bytes = Uint8Array.from({ length: n }, (_, i) => (i * 37 + 250) & 0xff);
      expect(toBase64(bytes)).toBe(Buffer.from(bytes).toString('base64'));
    }
  });
});
