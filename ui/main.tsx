import { render } from "preact";

// Placeholder shell until the real views land.
function App() {
  return <main>quillet</main>;
}

const root = document.getElementById("root");
if (root) render(<App />, root);
