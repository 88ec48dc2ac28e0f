import { SettingsPage } from '@/admin/settings-page';

export default function Page() {
  return <SettingsPage />;
}
