'use client';
// Short notices at the bottom centre of the window; each leaves by itself.
import { createContext, useCallback, useContext, useEffect, useRef, useState, type ReactNode } from 'react';
import { MessageText } from './bidi';

export type ToastTone = 'info' | 'success' | 'error';
export type ToastFn = (message: string, tone?: ToastTone) => void;

export const TOAST_MS = 4500;

interface ToastItem {
  id: number;
  message: string;
  tone: ToastTone;
}

const ToastContext = createContext<ToastFn | null>(null);

export function ToastProvider({ children }: { children: ReactNode }) {
  const [items, setItems] = useState<ToastItem[]>([]);
  const nextId = useRef(1);
  const timers = useRef(new Set<ReturnType<typeof setTimeout>>());

  useEffect(() => {
    const pending = timers.current;
    return () => {
      for (const t of pending) clearTimeout(t);
      pending.clear();
    };
  }, []);

  const toast = useCallback<ToastFn>((message, tone = 'info') => {
    const id = nextId.current++;
    setItems((list) => [...list, { id, message, tone }]);
    const timer = setTimeout(() => {
      timers.current.delete(timer);
      setItems((list) => list.filter((item) => item.id !== id));
    }, TOAST_MS);
    timers.current.add(timer);
  }, []);

  return (
    <ToastContext.Provider value={toast}>
      {children}
      <div className="tarnel-toasts" aria-live="polite">
        {items.map((item) => (
          <div
            key={item.id}
            className={`tarnel-toast tarnel-toast-${item.tone}`}
            role={item.tone === 'error' ? 'alert' : 'status'}
            dir="auto"
          >
            <MessageText text={item.message} />
          </div>
        ))}
      </div>
    </ToastContext.Provider>
  );
}

/** The page's toast function; outside the toast host it does nothing. */
export function useToast(): ToastFn {
  return useContext(ToastContext) ?? noToast;
}

function noToast(): void {}
