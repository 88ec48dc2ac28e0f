import type { ReactNode } from 'react';
import { Providers } from '@/platform/providers';
import { FONT_SCALE_SCRIPT } from '@/platform/font-scale';
import '@/platform/kit.css';

export const metadata = {
  title: 'تارنل zez',
  description: 'حسابداری و مدیریت رستوران با سالن، آشپزخانه، رسپی و سفارش آنلاین',
};

export default function RootLayout({ children }: { children: ReactNode }) {
  return (
    <html lang="fa" dir="rtl" suppressHydrationWarning>
      <head>
        {/* Before anything is drawn, so rem sizes never jump. */}
        <script dangerouslySetInnerHTML={{ __html: FONT_SCALE_SCRIPT }} />
        {/* eslint-disable-next-line @next/next/no-css-tags */}
        <link rel="stylesheet" href="/brand-fonts/brand-fonts.css?v=1" />
      </head>
      <body>
        <Providers>{children}</Providers>
      </body>
    </html>
  );
}
