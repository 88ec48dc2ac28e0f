import type { ReactNode } from 'react';

export const metadata = {
  title: 'تارنل zez',
  description: 'حسابداری و مدیریت رستوران با سالن، آشپزخانه، رسپی و سفارش آنلاین',
};

export default function RootLayout({ children }: { children: ReactNode }) {
  return (
    <html lang="fa" dir="rtl">
      <body>{children}</body>
    </html>
  );
}
