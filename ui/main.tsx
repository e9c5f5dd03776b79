import { render } from "preact";
import "./style/app.css";
import { App } from "./views/App";

const root = document.getElementById("root");
if (root) render(<App />, root);
