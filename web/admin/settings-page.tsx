// The settings page. The hardware card belongs to this machine, not to the
// business: everyone who can open the page sees it, whatever their permissions.
import { HardwareSettingsCard } from '@/devices/hardware-card';
import './settings-page.css';

export function SettingsPage() {
  return (
    <main className="tarnel-settings">
      <h1 className="tarnel-settings-title">تنظیمات</h1>
      <div className="tarnel-settings-grid">
        <HardwareSettingsCard />
      </div>
    </main>
  );
}
