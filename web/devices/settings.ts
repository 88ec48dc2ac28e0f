// Per-machine device settings in local storage under one key of their own.

export interface DevicePrinter {
  kind: string;
  address: string;
  /** Roll width in millimetres, as text: "80" or "58". */
  paper: string;
}

export interface DeviceSettings {
  printer?: DevicePrinter;
  autoPrint?: boolean;
  openDrawerOnCash?: boolean;
  scalePort?: string;
  scaleBaud?: number;
}

export const DEVICE_SETTINGS_KEY = 'tarnel.device';

/** The stored record; an empty one when there is none or it cannot be read. */
export function loadDeviceSettings(): DeviceSettings {
  try {
    const text = localStorage.getItem(DEVICE_SETTINGS_KEY);
    if (!text) return {};
    const value: unknown = JSON.parse(text);
    return value !== null && typeof value === 'object' && !Array.isArray(value) ? (value as DeviceSettings) : {};
  } catch {
    return {};
  }
}

/** Replaces the stored record; a write that storage refuses is dropped. */
export function saveDeviceSettings(settings: DeviceSettings): void {
  try {
    // JSON leaves absent members out; undefined members are dropped the same way.
    localStorage.setItem(DEVICE_SETTINGS_KEY, JSON.stringify(settings));
  } catch {
    // Storage unavailable or full: the previous record stays.
  }
}
