export default function HomePage() {
  return (
    <main style={{ padding: '2rem', fontFamily: 'Vazirmatn, Tahoma, sans-serif' }}>
      <h1>تارنل zez</h1>
    </main>
  );
}
