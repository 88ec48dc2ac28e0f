import type { ReactNode } from 'react';
import '@/devices/print.css';

// Printable pages stand outside the application shell: no menu, no redirection.
export default function PrintLayout({ children }: { children: ReactNode }) {
  return <div className="tarnel-print-frame">{children}</div>;
}
