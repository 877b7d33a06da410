export function App() {
  return <main>Zozovezor</main>;
}
