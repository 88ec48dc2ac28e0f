// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { Button, ErrorState, Field, Input, LoadingState, Select } from './ui';

afterEach(cleanup);

describe('UI kit', () => {
  it('puts the control inside its label element, and shows the error in place of the hint', () => {
    const { rerender } = render(
      <Field label="آدرس IP:پورت" hint="مثلاً 192.168.1.50:9100">
        <Input dir="ltr" placeholder="192.168.1.50:9100" defaultValue="" />
      </Field>,
    );
    const input = screen.getByPlaceholderText('192.168.1.50:9100');
    expect(input.getAttribute('dir')).toBe('ltr');
    // Browsers focus a control that its label element contains when the label is clicked.
    const label = screen.getByText('آدرس IP:پورت').closest('label');
    expect(label).not.toBeNull();
    expect(input.closest('label')).toBe(label);
    expect(screen.getByText('مثلاً 192.168.1.50:9100')).toBeTruthy();
    rerender(
      <Field label="آدرس IP:پورت" hint="مثلاً 192.168.1.50:9100" error="آدرس نامعتبر">
        <Input placeholder="192.168.1.50:9100" />
      </Field>,
    );
    expect(screen.getByText('آدرس نامعتبر')).toBeTruthy();
    expect(screen.queryByText('مثلاً 192.168.1.50:9100')).toBeNull();
  });

  it('makes plain buttons that a loading state disables', () => {
    const onClick = vi.fn();
    const { rerender } = render(<Button onClick={onClick} shortcut="F2">ثبت</Button>);
    const button = screen.getByRole('button');
    expect(button.getAttribute('type')).toBe('button');
    expect(button.textContent).toContain('F2');
    fireEvent.click(button);
    expect(onClick).toHaveBeenCalledTimes(1);
    rerender(<Button onClick={onClick} loading type="submit">ثبت</Button>);
    expect(button.getAttribute('type')).toBe('submit');
    expect((button as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(button);
    expect(onClick).toHaveBeenCalledTimes(1);
  });

  it('offers the retry button only when there is something to retry', () => {
    const onRetry = vi.fn();
    const { rerender } = render(<ErrorState message="خطای 500" />);
    expect(screen.getByRole('alert').textContent).toBe('خطای 500');
    expect(screen.queryByRole('button')).toBeNull();
    rerender(<ErrorState message="خطای 500" onRetry={onRetry} />);
    fireEvent.click(screen.getByRole('button', { name: 'تلاش دوباره' }));
    expect(onRetry).toHaveBeenCalled();
  });

  it('labels the loading spinner and passes select properties through', () => {
    render(
      <>
        <LoadingState />
        <Select aria-label="عرض کاغذ" value="58" onChange={() => {}}>
          <option value="80">۸۰ میلیمتر</option>
          <option value="58">۵۸ میلیمتر</option>
        </Select>
      </>,
    );
    expect(screen.getByRole('status').getAttribute('aria-label')).toBe('در حال بارگذاری');
    expect(screen.getByText('در حال بارگذاری…')).toBeTruthy();
    expect((screen.getByLabelText('عرض کاغذ') as HTMLSelectElement).value).toBe('58');
  });
});
