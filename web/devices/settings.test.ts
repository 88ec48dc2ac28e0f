import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { DEVICE_SETTINGS_KEY, loadDeviceSettings, saveDeviceSettings } from './settings';

class MemoryStorage {
  map = new Map<string, string>();
  refuseWrites = false;
  refuseReads = false;
  getItem(key: string) {
    if (this.refuseReads) throw new DOMException('denied', 'SecurityError');
    return this.map.get(key) ?? null;
  }
  setItem(key: string, value: string) {
    if (this.refuseWrites) throw new DOMException('full', 'QuotaExceededError');
    this.map.set(key, String(value));
  }
  removeItem(key: string) { this.map.delete(key); }
}

let storage: MemoryStorage;

beforeEach(() => {
  storage = new MemoryStorage();
  vi.stubGlobal('localStorage', storage);
});

afterEach(() => {
  vi.unstubAllGlobals();
});

describe('loadDeviceSettings', () => {
  it.each([
    ['nothing stored', undefined],
    ['empty text', ''],
    ['text that is not JSON', '{printer:'],
    ['a JSON array', '[1,2]'],
    ['a JSON text', '"usb"'],
    ['JSON null', 'null'],
    ['a JSON number', '42'],
  ])('returns an empty record for %s', (_, stored) => {
    if (stored !== undefined) storage.map.set(DEVICE_SETTINGS_KEY, stored);
    expect(loadDeviceSettings()).toEqual({});
  });

  it('returns an empty record when storage cannot be read', () => {
    storage.refuseReads = true;
    expect(loadDeviceSettings()).toEqual({});
  });

  it('returns an empty record where there is no storage at all', () => {
    vi.stubGlobal('localStorage', undefined);
    expect(loadDeviceSettings()).toEqual({});
  });
});

describe('saveDeviceSettings', () => {
  it('stores the whole record as JSON under its own key and reads it back', () => {
    storage.map.set('tarnel.session', 'keep');
    const settings = { printer: { kind: 'network', address: '127.0.0.1:9100', paper: '58' }, autoPrint: true, openDrawerOnCash: false, scalePort: 'COM3', scaleBaud: 4800 };
    saveDeviceSettings(settings);
    expect(JSON.parse(storage.map.get(DEVICE_SETTINGS_KEY)!)).toEqual(settings);
    expect(loadDeviceSettings()).toEqual(settings);
    expect([...storage.map.keys()].sort()).toEqual([DEVICE_SETTINGS_KEY, 'tarnel.session']);
    expect(storage.map.get('tarnel.session')).toBe('keep');
  });

  it('replaces the record: members left out are gone, none written as null', () => {
    saveDeviceSettings({ printer: { kind: 'usb', address: 'POS', paper: '80' }, scalePort: 'COM3', autoPrint: true });
    saveDeviceSettings({ autoPrint: true, scalePort: undefined });
    expect(storage.map.get(DEVICE_SETTINGS_KEY)).toBe('{"autoPrint":true}');
  });

  it('drops a write that storage refuses; the earlier record stays', () => {
    saveDeviceSettings({ autoPrint: true });
    storage.refuseWrites = true;
    expect(() => saveDeviceSettings({ autoPrint: false })).not.toThrow();
    expect(loadDeviceSettings()).toEqual({ autoPrint: true });
  });
});
