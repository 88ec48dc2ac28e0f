// Automatic receipt printing after a counter sale.
import type { Invoice } from '@/sales/invoice';
import { getDevice } from './adapter';
import { loadDeviceSettings } from './settings';
import { renderReceipt, type ReceiptBusiness, type ReceiptInvoice } from './receipt-render';

export type { ReceiptBusiness } from './receipt-render';

/**
 * Prints the receipt when this machine has a printer with automatic printing
 * on. Completes with false when nothing was to be printed, with true once the
 * printer has accepted the stream; fails with the failure of drawing or delivery.
 */
export async function autoPrintReceipt(invoice: Invoice | ReceiptInvoice, business: ReceiptBusiness, paidCash: boolean): Promise<boolean> {
  const settings = loadDeviceSettings();
  if (!settings.printer || settings.autoPrint !== true) return false;
  const bytes = await renderReceipt(invoice, business, settings.printer.paper, {
    openDrawer: paidCash === true && settings.openDrawerOnCash === true,
  });
  await getDevice().printRaw(settings.printer, bytes);
  return true;
}
