// The toast host alone, with a way for a test to show a toast.
import { useEffect } from 'react';
import { createRoot } from 'react-dom/client';
import { ToastProvider, useToast, type ToastFn } from '../toast';

function Expose() {
  const toast = useToast();
  useEffect(() => {
    (window as unknown as { showToast: ToastFn }).showToast = toast;
  }, [toast]);
  return null;
}

// The script runs in the head, before the body exists.
document.addEventListener('DOMContentLoaded', () => {
  const host = document.createElement('div');
  document.body.append(host);
  createRoot(host).render(
    <ToastProvider>
      <Expose />
    </ToastProvider>,
  );
});
