// The one way pages reach devices. The platform is decided anew on every call:
// the desktop shell's command bridge, an Android shell's plug-ins, or a plain
// browser that cannot print directly.

export type Platform = 'windows' | 'android' | 'web';

export interface PrinterInfo {
  name: string;
  kind: string;
  address: string;
}

/** Any record with a kind and an address; other members are ignored. */
export interface PrinterTarget {
  kind: string;
  address: string;
}

export interface DeviceAdapter {
  platform: Platform;
  /**
   * The operating system of the desktop shell ("windows", "linux"), as the
   * shell tells it; absent on the other platforms.
   */
  system?: string;
  listPrinters(): Promise<PrinterInfo[]>;
  printRaw(printer: PrinterTarget, bytes: Uint8Array): Promise<void>;
  readScale?: (port: string, baud?: number | null) => Promise<string>;
  scanBarcode?: () => Promise<string | null>;
}

/** What the desktop shell places in every page it serves. */
export interface CommandBridge {
  invoke(command: string, args?: Record<string, unknown>, options?: { headers?: Record<string, string> }): Promise<unknown>;
  /** The operating system the shell runs on. */
  os?: unknown;
}

interface NativePlugin {
  [operation: string]: ((args?: unknown) => Promise<unknown>) | undefined;
}

/** The Android shell's global: a native-platform test and its plug-ins by name. */
export interface AndroidBridge {
  isNativePlatform(): boolean;
  Plugins: Record<string, NativePlugin | undefined>;
}

export const BROWSER_PRINT_MESSAGE =
  'چاپ مستقیم در مرورگر پشتیبانی نمیشود؛ از نسخه ویندوز/اندروید یا چاپ معمولی استفاده کنید';

export const ANDROID_PRINTER_PLUGIN = 'TarnelPrinter';
export const ANDROID_SCANNER_PLUGIN = 'BarcodeScanner';

type Globals = { CommandBridge?: CommandBridge; TarnelAndroid?: AndroidBridge };

/** The shell rejects with its error text itself; pages want a failure carrying that text. */
function asFailure(reason: unknown): Error {
  if (typeof reason === 'string') return new Error(reason);
  if (reason instanceof Error) return reason;
  return new Error(typeof reason === 'object' && reason !== null && typeof (reason as { message?: unknown }).message === 'string'
    ? (reason as { message: string }).message
    : String(reason));
}

function desktopAdapter(bridge: CommandBridge): DeviceAdapter {
  const call = (command: string, args?: Record<string, unknown>) => bridge.invoke(command, args).catch((reason) => {
    throw asFailure(reason);
  });
  return {
    platform: 'windows',
    // A shell that does not say is the Windows one.
    system: typeof bridge.os === 'string' && bridge.os !== '' ? bridge.os : 'windows',
    listPrinters: () => call('list_printers') as Promise<PrinterInfo[]>,
    // The bridge writes a byte view as the JSON array of its numbers straight
    // into the request, so the bytes go as they are.
    printRaw: async (printer, bytes) => {
      await call('print_raw', { kind: printer.kind, address: printer.address, data: bytes });
    },
    readScale: (port, baud) => call('read_scale', { port, baud: baud ?? 9600 }) as Promise<string>,
  };
}

const B64 = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';

/** Standard base64 (RFC 4648) with padding. */
export function toBase64(bytes: Uint8Array): string {
  let out = '';
  let i = 0;
  for (; i + 2 < bytes.length; i += 3) {
    const n = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out += B64[n >> 18] + B64[(n >> 12) & 63] + B64[(n >> 6) & 63] + B64[n & 63];
  }
  const rest = bytes.length - i;
  if (rest === 1) {
    const n = bytes[i] << 16;
    out += B64[n >> 18] + B64[(n >> 12) & 63] + '==';
  } else if (rest === 2) {
    const n = (bytes[i] << 16) | (bytes[i + 1] << 8);
    out += B64[n >> 18] + B64[(n >> 12) & 63] + B64[(n >> 6) & 63] + '=';
  }
  return out;
}

function plugin(bridge: AndroidBridge, name: string, operation: string): (args?: unknown) => Promise<unknown> {
  return (args) => {
    const fn = bridge.Plugins?.[name]?.[operation];
    if (typeof fn !== 'function') return Promise.reject(new Error(`افزونه ${name} در دسترس نیست`));
    return fn.call(bridge.Plugins[name], args);
  };
}

function androidAdapter(bridge: AndroidBridge): DeviceAdapter {
  const list = plugin(bridge, ANDROID_PRINTER_PLUGIN, 'list');
  const print = plugin(bridge, ANDROID_PRINTER_PLUGIN, 'print');
  const scan = plugin(bridge, ANDROID_SCANNER_PLUGIN, 'scan');
  return {
    platform: 'android',
    listPrinters: async () => {
      const answer = (await list()) as { devices?: unknown } | undefined;
      const devices = Array.isArray(answer?.devices) ? (answer.devices as Record<string, unknown>[]) : [];
      return devices.map((device) => ({ ...device, kind: 'bluetooth' }) as PrinterInfo);
    },
    printRaw: async (printer, bytes) => {
      await print({ address: printer.address, kind: printer.kind, data: toBase64(bytes) });
    },
    scanBarcode: async () => {
      const answer = (await scan()) as { barcodes?: unknown } | undefined;
      const barcodes = answer?.barcodes;
      if (!Array.isArray(barcodes) || barcodes.length === 0) return null;
      const raw = (barcodes[0] as { rawValue?: unknown } | null)?.rawValue;
      return typeof raw === 'string' ? raw : null;
    },
  };
}

function browserAdapter(): DeviceAdapter {
  return {
    platform: 'web',
    listPrinters: async () => [],
    printRaw: async () => {
      throw new Error(BROWSER_PRINT_MESSAGE);
    },
  };
}

export function getDevice(): DeviceAdapter {
  const g = globalThis as unknown as Globals;
  if (g.CommandBridge) return desktopAdapter(g.CommandBridge);
  const android = g.TarnelAndroid;
  let native = false;
  try {
    native = !!android && typeof android.isNativePlatform === 'function' && android.isNativePlatform() === true;
  } catch {
    native = false;
  }
  if (android && native) return androidAdapter(android);
  return browserAdapter();
}
