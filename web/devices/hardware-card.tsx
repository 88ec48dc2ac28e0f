'use client';
// The devices of the machine in front of the user: receipt printer, automatic
// printing, drawer pulse and, on the desktop, the scale's port. Every change is
// stored at once; there is no save button.
import { useEffect, useRef, useState, useSyncExternalStore, type ChangeEvent } from 'react';
import { Button, Card, Field, Input, Select } from '@/platform/ui';
import { useToast } from '@/platform/toast';
import { errorText } from '@/platform/api';
import { toLatinDigits } from '@/platform/format';
import { getDevice, type Platform, type PrinterInfo } from './adapter';
import { loadDeviceSettings, saveDeviceSettings, type DevicePrinter, type DeviceSettings } from './settings';
import { EscPosBuilder } from './escpos';
import './hardware-card.css';

/** The desktop shell's operating systems by name; the card says which one the program runs on. */
const SYSTEM_LABEL: Readonly<Record<string, string>> = { windows: 'ویندوز', linux: 'لینوکس' };

function systemLabel(system: string | undefined): string {
  return system !== undefined && Object.hasOwn(SYSTEM_LABEL, system) ? SYSTEM_LABEL[system] : SYSTEM_LABEL.windows;
}

/** The platform line's label; on the desktop, the name of its operating system. */
export function platformLabel(platform: Platform, system?: string): string {
  if (platform === 'windows') return systemLabel(system);
  return platform === 'android' ? 'اندروید' : 'مرورگر (چاپ مستقیم فقط در نسخه ویندوز/اندروید)';
}

const KIND_OPTIONS: readonly { value: string; label: (system?: string) => string; on: readonly Platform[] }[] = [
  { value: '', label: () => 'بدون چاپگر حرارتی', on: ['windows', 'android', 'web'] },
  // The desktop's spooler printers are the printers of its operating system.
  { value: 'usb', label: (system) => `USB (چاپگر ${systemLabel(system)})`, on: ['windows'] },
  { value: 'network', label: () => 'شبکه (IP)', on: ['windows', 'android', 'web'] },
  { value: 'bluetooth', label: () => 'بلوتوث', on: ['android'] },
];

/** The kinds of printer connection this platform can serve, in display order. */
export function kindOptions(platform: Platform, system?: string): { value: string; label: string }[] {
  return KIND_OPTIONS.filter((o) => o.on.includes(platform)).map(({ value, label }) => ({ value, label: label(system) }));
}

/** The label of a stored printer that the printer list no longer holds: printing still goes to it. */
export function unlistedPrinterLabel(address: string): string {
  return `${address} (در فهرست چاپگرها نیست)`;
}

/** The ASCII test page: two centred lines, a feed and a partial cut. */
export function testPrintBytes(): Uint8Array {
  return new EscPosBuilder().init().align('center').text('TARNEL TEST PRINT').newline().text('1234567890').feed(4).cut().bytes();
}

/**
 * The record after one control's change: top-level members replaced, the rest
 * kept. A member given as undefined is removed.
 */
export function mergeSettings(current: DeviceSettings, change: Partial<DeviceSettings>): DeviceSettings {
  const next: DeviceSettings = { ...current, ...change };
  for (const key of Object.keys(change) as (keyof DeviceSettings)[]) {
    if (change[key] === undefined) delete next[key];
  }
  return next;
}

/** A new connection kind starts with no address and keeps the paper width. */
export function printerForKind(previous: DevicePrinter | undefined, kind: string): DevicePrinter | undefined {
  if (!kind) return undefined;
  return { kind, address: '', paper: previous?.paper ?? '80' };
}

const noSubscription = () => () => {};
// Pre-rendered pages are drawn without any shell, so the first drawing in the
// page agrees with them ("web") and React draws the real platform right after.
const currentPlatform = () => getDevice().platform;
const prerenderedPlatform = (): Platform => 'web';
const currentSystem = () => getDevice().system;
const prerenderedSystem = () => undefined;

export function HardwareSettingsCard() {
  const toast = useToast();
  const platform = useSyncExternalStore(noSubscription, currentPlatform, prerenderedPlatform);
  const system = useSyncExternalStore(noSubscription, currentSystem, prerenderedSystem);
  const [settings, setSettings] = useState<DeviceSettings>({});
  const [printers, setPrinters] = useState<PrinterInfo[]>([]);
  const [listRead, setListRead] = useState(false);
  // Keystrokes can come faster than drawings; each one merges into the latest record.
  const latest = useRef<DeviceSettings>({});

  useEffect(() => {
    const stored = loadDeviceSettings();
    latest.current = stored;
    setSettings(stored);
    Promise.resolve()
      .then(() => getDevice().listPrinters())
      .then(
        (list) => setPrinters(Array.isArray(list) ? list : []),
        () => setPrinters([]),
      )
      .finally(() => setListRead(true));
  }, []);

  const change = (members: Partial<DeviceSettings>) => {
    const next = mergeSettings(latest.current, members);
    latest.current = next;
    setSettings(next);
    saveDeviceSettings(next);
  };

  const changePrinter = (members: Partial<DevicePrinter>) => {
    const printer = latest.current.printer;
    if (printer) change({ printer: { ...printer, ...members } });
  };

  const testPrint = () => {
    const printer = latest.current.printer;
    if (!printer) return;
    Promise.resolve()
      .then(() => getDevice().printRaw(printer, testPrintBytes()))
      .then(
        () => toast('ارسال شد', 'success'),
        (failure) => toast(errorText(failure), 'error'),
      );
  };

  const printer = settings.printer;
  const listedOfKind = printer ? printers.filter((p) => p.kind === printer.kind) : [];
  // A stored printer that has left the list still receives every print, so the card shows it.
  const unlisted = Boolean(printer?.address) && !listedOfKind.some((p) => p.address === printer?.address);
  const onChecked = (member: 'autoPrint' | 'openDrawerOnCash') => (event: ChangeEvent<HTMLInputElement>) =>
    change({ [member]: event.target.checked });

  return (
    <Card title="سختافزار این دستگاه">
      <p className="tarnel-hw-platform">نسخه: {platformLabel(platform, system)}</p>
      <div className="tarnel-hw-grid">
        <Field label="نوع اتصال چاپگر">
          <Select
            value={printer?.kind ?? ''}
            onChange={(event) => change({ printer: printerForKind(latest.current.printer, event.target.value) })}
          >
            {kindOptions(platform, system).map((o) => (
              <option key={o.value} value={o.value}>
                {o.label}
              </option>
            ))}
          </Select>
        </Field>

        {printer && printer.kind === 'network' && (
          <Field label="آدرس IP:پورت">
            <Input
              dir="ltr"
              placeholder="192.168.1.50:9100"
              value={printer.address}
              // Digits typed on a Persian keyboard are the same address.
              onChange={(event) => changePrinter({ address: toLatinDigits(event.target.value) })}
            />
          </Field>
        )}

        {printer && printer.kind !== 'network' && (
          <Field label="چاپگر">
            <Select value={printer.address} onChange={(event) => changePrinter({ address: event.target.value })}>
              <option value="">انتخاب</option>
              {listedOfKind.map((p, i) => (
                <option key={`${i}:${p.address}`} value={p.address}>
                  {p.name}
                </option>
              ))}
              {unlisted && (
                <option value={printer.address}>{listRead ? unlistedPrinterLabel(printer.address) : printer.address}</option>
              )}
            </Select>
          </Field>
        )}

        {printer && (
          <Field label="عرض کاغذ">
            <Select value={printer.paper} onChange={(event) => changePrinter({ paper: event.target.value })}>
              <option value="80">۸۰ میلیمتر</option>
              <option value="58">۵۸ میلیمتر</option>
            </Select>
          </Field>
        )}

        {printer && (
          <div className="tarnel-hw-action">
            <Button variant="outline" disabled={!printer.address} onClick={testPrint}>
              چاپ آزمایشی
            </Button>
          </div>
        )}

        {printer && (
          <label className="tarnel-hw-check">
            <input type="checkbox" checked={settings.autoPrint === true} onChange={onChecked('autoPrint')} />
            <span>چاپ خودکار رسید پس از فروش</span>
          </label>
        )}

        {printer && (
          <label className="tarnel-hw-check">
            <input type="checkbox" checked={settings.openDrawerOnCash === true} onChange={onChecked('openDrawerOnCash')} />
            <span>باز شدن کشوی پول در پرداخت نقدی</span>
          </label>
        )}

        {platform === 'windows' && (
          <Field label="پورت ترازو (مثلاً COM3)">
            <Input
              dir="ltr"
              value={settings.scalePort ?? ''}
              onChange={(event) => change({ scalePort: event.target.value === '' ? undefined : toLatinDigits(event.target.value) })}
            />
          </Field>
        )}
      </div>
    </Card>
  );
}
