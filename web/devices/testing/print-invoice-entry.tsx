// The print page, mounted on demand so a test can store a sign-in and pick the address first.
import { createRoot } from 'react-dom/client';
import { Providers } from '@/platform/providers';
import { PrintInvoicePage } from '../print-invoice-page';

(window as unknown as { mountPrintPage: () => void }).mountPrintPage = () => {
  const host = document.createElement('div');
  host.className = 'tarnel-print-frame';
  document.body.append(host);
  createRoot(host).render(
    <Providers>
      <PrintInvoicePage />
    </Providers>,
  );
};
