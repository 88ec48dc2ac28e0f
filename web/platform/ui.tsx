'use client';
// The shared controls of the pages. Their looks live in kit.css.
import type { ButtonHTMLAttributes, InputHTMLAttributes, ReactNode, SelectHTMLAttributes } from 'react';

function cx(...names: (string | false | null | undefined)[]): string {
  return names.filter(Boolean).join(' ');
}

export function LoadingState({ label = 'در حال بارگذاری…' }: { label?: string }) {
  return (
    <div className="tarnel-loading">
      <span className="tarnel-spinner" role="status" aria-label="در حال بارگذاری" />
      <span>{label}</span>
    </div>
  );
}

export function ErrorState({ message, onRetry }: { message: ReactNode; onRetry?: () => void }) {
  return (
    <div className="tarnel-error" role="alert">
      <div>{message}</div>
      {onRetry && (
        <Button variant="outline" size="sm" onClick={onRetry}>
          تلاش دوباره
        </Button>
      )}
    </div>
  );
}

export function Card({ title, actions, children, className }: { title?: ReactNode; actions?: ReactNode; children?: ReactNode; className?: string }) {
  return (
    <section className={cx('tarnel-card', className)}>
      {(title || actions) && (
        <header className="tarnel-card-head">
          {title && <h2 className="tarnel-card-title">{title}</h2>}
          {actions && <div className="tarnel-card-actions">{actions}</div>}
        </header>
      )}
      {children}
    </section>
  );
}

/** A label around its control, so a click on the label focuses the control. */
export function Field({ label, error, hint, children }: { label: ReactNode; error?: ReactNode; hint?: ReactNode; children: ReactNode }) {
  return (
    <label className="tarnel-field">
      <span className="tarnel-field-label">{label}</span>
      {children}
      {error ? <span className="tarnel-field-error">{error}</span> : hint ? <span className="tarnel-field-hint">{hint}</span> : null}
    </label>
  );
}

export function Select({ className, children, ...rest }: SelectHTMLAttributes<HTMLSelectElement>) {
  return (
    <select className={cx('tarnel-control', className)} {...rest}>
      {children}
    </select>
  );
}

export function Input({ className, ...rest }: InputHTMLAttributes<HTMLInputElement>) {
  return <input className={cx('tarnel-control', className)} {...rest} />;
}

export type ButtonVariant = 'primary' | 'secondary' | 'ghost' | 'danger' | 'outline';
export type ButtonSize = 'sm' | 'md' | 'lg';

export interface ButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  variant?: ButtonVariant;
  size?: ButtonSize;
  loading?: boolean;
  /** A key hint shown beside the label, such as "F2". */
  shortcut?: string;
}

export function Button({ variant = 'primary', size = 'md', loading = false, disabled, shortcut, type = 'button', className, children, ...rest }: ButtonProps) {
  return (
    <button
      type={type}
      className={cx('tarnel-button', `tarnel-button-${variant}`, `tarnel-button-${size}`, className)}
      disabled={disabled || loading}
      aria-busy={loading || undefined}
      {...rest}
    >
      {loading && <span className="tarnel-spinner tarnel-spinner-small" aria-hidden="true" />}
      {children}
      {shortcut && <kbd className="tarnel-kbd">{shortcut}</kbd>}
    </button>
  );
}
