import { PrintInvoicePage } from '@/devices/print-invoice-page';

export default function Page() {
  return <PrintInvoicePage />;
}
